/*
 * Turns a recorder's output file into records that tests can compare. ReadRecords takes the file
 * line by line, ParseRecord walks a line with one index that detail::ReadString moves forward, and
 * WaitForRecords repeats the whole read until enough records exist. The parser expects compact,
 * well-formed JSON: it does not check the syntax, and a value must follow its colon without a
 * space.
 */
#pragma once
// Reads the records that tests/fixtures/recorder_win.cpp appends: one flat JSON
// object per line, with string, number, Boolean and string-array values.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/text.h"

namespace support {

struct FixtureRecord {
  std::map<std::string, std::wstring> values;  // strings, numbers and Booleans as text
  std::vector<std::wstring> argv;

  // A missing key yields an empty text, so it looks the same as a key recorded with an empty
  // value. The static object keeps the returned reference valid after the call.
  const std::wstring& operator[](const std::string& key) const {
    static const std::wstring none;
    const auto it = values.find(key);
    return it == values.end() ? none : it->second;
  }
};

namespace detail {

// Covers codes up to 0xFFFF, the most that four hex digits can give. 0x41F takes the two-byte
// form: 0xC0 | 0x10 = 0xD0, then 0x80 | 0x1F = 0x9F.
inline void AppendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// `at` must stand on the opening quote; it ends just past the closing one.
inline std::string ReadString(const std::string& line, std::size_t& at) {
  std::string out;
  ++at;  // opening quote
  while (at < line.size() && line[at] != '"') {
    if (line[at] == '\\' && at + 1 < line.size()) {
      ++at;
      if (line[at] == 'u') {
        AppendUtf8(out, static_cast<unsigned>(std::stoul(line.substr(at + 1, 4), nullptr, 16)));
        // Stops on the last hex digit, because the shared step below moves past it.
        at += 4;
      } else {
        // An escaped quote or backslash stands for itself, and taking it here keeps it from ending
        // the string.
        out += line[at];
      }
    } else {
      out += line[at];
    }
    ++at;
  }
  ++at;  // closing quote
  return out;
}

}  // namespace detail

inline FixtureRecord ParseRecord(const std::string& line) {
  FixtureRecord record;
  std::size_t at = line.find('"');
  while (at != std::string::npos && at < line.size()) {
    const std::string key = detail::ReadString(line, at);
    at = line.find(':', at) + 1;
    if (line[at] == '"') {
      record.values[key] = rtl::FromUtf8(detail::ReadString(line, at));
    } else if (line[at] == '[') {
      ++at;
      while (line[at] != ']') {
        if (line[at] == '"')
          record.argv.push_back(rtl::FromUtf8(detail::ReadString(line, at)));
        else
          ++at;
      }
      ++at;
    } else {
      // Numbers and Booleans have no quotes, so they run up to the next comma or brace.
      const std::size_t end = line.find_first_of(",}", at);
      record.values[key] = rtl::FromUtf8(line.substr(at, end - at));
      at = end;
    }
    at = line.find('"', at);
  }
  return record;
}

inline std::vector<FixtureRecord> ReadRecords(const std::wstring& path) {
  std::vector<FixtureRecord> records;
  std::ifstream in{std::filesystem::path(path)};
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) records.push_back(ParseRecord(line));
  return records;
}

// Waits until `count` records are there (a started program may take a moment).
inline std::vector<FixtureRecord> WaitForRecords(
    const std::wstring& path, std::size_t count,
    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto records = ReadRecords(path);
    // At the deadline the records found so far are returned without an error, so the caller must
    // check the count.
    if (records.size() >= count || std::chrono::steady_clock::now() > deadline) return records;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace support
