#pragma once
// RAII owners for the SSPI handles: credentials, security contexts and the
// token buffers SSPI allocates.
#include <windows.h>

#define SECURITY_WIN32
#include <security.h>

#include <utility>

namespace tls {

// CredHandle and CtxtHandle are two-word structs, not pointers, so they get
// their own owner instead of rtl::UniqueHandle.
template <class Traits>
class SecHandleOwner {
 public:
  SecHandleOwner() = default;
  ~SecHandleOwner() { Reset(); }
  SecHandleOwner(const SecHandleOwner&) = delete;
  SecHandleOwner& operator=(const SecHandleOwner&) = delete;
  SecHandleOwner(SecHandleOwner&& o) noexcept : h_(o.h_), valid_(std::exchange(o.valid_, false)) {}
  SecHandleOwner& operator=(SecHandleOwner&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = o.h_;
      valid_ = std::exchange(o.valid_, false);
    }
    return *this;
  }

  explicit operator bool() const { return valid_; }
  SecHandle* Get() { return valid_ ? &h_ : nullptr; }
  // For an API call that fills the handle; call MarkValid when it succeeded.
  SecHandle* Receive() {
    Reset();
    return &h_;
  }
  void MarkValid() { valid_ = true; }
  void Reset() {
    if (valid_) Traits::Close(&h_);
    valid_ = false;
  }

 private:
  SecHandle h_{};
  bool valid_ = false;
};

struct CredentialsTraits {
  static void Close(SecHandle* h) { FreeCredentialsHandle(h); }
};
using Credentials = SecHandleOwner<CredentialsTraits>;

struct SecurityContextTraits {
  static void Close(SecHandle* h) { DeleteSecurityContext(h); }
};
using SecurityContext = SecHandleOwner<SecurityContextTraits>;

// An output token allocated by SSPI (ISC_REQ_ALLOCATE_MEMORY).
class ContextBuffer {
 public:
  explicit ContextBuffer(void* p) : p_(p) {}
  ~ContextBuffer() {
    if (p_) FreeContextBuffer(p_);
  }
  ContextBuffer(const ContextBuffer&) = delete;
  ContextBuffer& operator=(const ContextBuffer&) = delete;

 private:
  void* p_;
};

}  // namespace tls
