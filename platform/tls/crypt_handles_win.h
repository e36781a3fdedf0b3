/*
 * Gives each kind of CryptoAPI handle an owner type by passing rtl::UniqueHandle a traits struct
 * with the handle's type, its empty value and the call that releases it.
 */
#pragma once
// RAII owners for the CryptoAPI handles the certificate checks use.
#include <windows.h>
// wincrypt.h needs windows.h first.
#include <wincrypt.h>

#include "platform/rtl/handle_win.h"

namespace tls {

struct CertStoreTraits {
  using Type = HCERTSTORE;
  static Type Invalid() { return nullptr; }
  // With flags of 0, certificate contexts still in use keep their memory until they are freed.
  static void Close(Type h) { CertCloseStore(h, 0); }
};
using CertStore = rtl::UniqueHandle<CertStoreTraits>;

struct CertContextTraits {
  using Type = PCCERT_CONTEXT;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { CertFreeCertificateContext(h); }
};
using CertContext = rtl::UniqueHandle<CertContextTraits>;

struct CertChainTraits {
  using Type = PCCERT_CHAIN_CONTEXT;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { CertFreeCertificateChain(h); }
};
using CertChain = rtl::UniqueHandle<CertChainTraits>;

struct ChainEngineTraits {
  using Type = HCERTCHAINENGINE;
  // Null also selects the current user's default engine, so an empty owner can still be used to
  // build a chain.
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { CertFreeCertificateChainEngine(h); }
};
using ChainEngine = rtl::UniqueHandle<ChainEngineTraits>;

}  // namespace tls
