/*
 * Turns a Json tree into text by recursive descent, appending to one caller-supplied string.
 * Writer carries that string, the options and the error slot through the recursion, and depth
 * serves only pretty-printing. A value that cannot be written returns false, which each level
 * passes straight up. Text already appended stays in the output, so callers of writeTo must
 * discard it on failure, as write() does.
 */
#include "platform/json/JsonWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "platform/base/DoubleText.h"

namespace tremvalo::json {
namespace {

bool plainByte(unsigned char c, bool escapeSlashes) {
  // Bytes from 0x80 up count as plain, so multi-byte UTF-8 passes through unchanged and is not
  // validated here.
  return c >= 0x20 && c != '"' && c != '\\' && !(escapeSlashes && c == '/');
}

void writeString(std::string& out, const std::string& s, bool escapeSlashes) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Runs of bytes written as they are go out in one append.
    size_t run = i;
    while (run < n && plainByte(static_cast<unsigned char>(s[run]), escapeSlashes)) ++run;
    if (run > i) {
      out.append(s, i, run - i);
      i = run;
      if (i == n) break;
    }
    const unsigned char c = static_cast<unsigned char>(s[i++]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      // Reached only with escapeSlashes on; otherwise plainByte() has already put the slash in a
      // run.
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.push_back('"');
}

template <class I>
void writeInteger(std::string& out, I v) {
  // The longest 64-bit value takes 20 characters, so to_chars cannot run out of room and its error
  // code needs no check.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void indent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

// Holds references and lives for a single writeTo call. The error pointer may be null, so it is
// tested before each use.
struct Writer {
  std::string& out;
  const WriteOptions& opt;
  WriteError* error;

  bool value(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::null: out += "null"; return true;
      case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return true;
      case Json::value_t::number_integer: writeInteger(out, v.get<int64_t>()); return true;
      case Json::value_t::number_unsigned: writeInteger(out, v.get<uint64_t>()); return true;
      case Json::value_t::number_float: {
        double d = v.get<double>();
        // JSON has no spelling for NaN or infinity, so this must precede the number text.
        if (!std::isfinite(d)) {
          if (error)
            error->message = std::string("Unable to encode Double.") +
                             (std::isnan(d) ? "nan" : (d < 0 ? "-infinity" : "infinity")) +
                             " directly in JSON.";
          return false;
        }
        out += jsonNumberText(d);
        return true;
      }
      case Json::value_t::string: writeString(out, v.get_ref<const std::string&>(), opt.escapeSlashes); return true;
      case Json::value_t::array: return array(v, depth);
      case Json::value_t::object: return object(v, depth);
      case Json::value_t::binary:
      case Json::value_t::discarded:
        if (error) error->message = "Invalid JSON value.";
        return false;
    }
    return false;
  }

  bool array(const Json& v, int depth) {
    // Handled apart so that pretty output gives "[]" with no line break inside.
    if (v.empty()) {
      out += "[]";
      return true;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      if (opt.pretty) {
        out.push_back('\n');
        indent(out, depth + 1);
      }
      if (!value(e, depth + 1)) return false;
    }
    // The closing bracket returns to the parent's depth: a pretty [1] at depth 0 is "[", a line
    // with two spaces and 1, then "]" at the margin.
    if (opt.pretty) {
      out.push_back('\n');
      indent(out, depth);
    }
    out.push_back(']');
    return true;
  }

  // first is shared by reference across the caller's loop, so the comma goes before every member
  // but the first, whichever order the members come in.
  bool member(const std::string& key, const Json& val, int depth, bool& first) {
    if (!first) out.push_back(',');
    first = false;
    if (opt.pretty) {
      out.push_back('\n');
      indent(out, depth + 1);
    }
    writeString(out, key, opt.escapeSlashes);
    out += opt.pretty ? " : " : ":";
    return value(val, depth + 1);
  }

  bool object(const Json& v, int depth) {
    if (v.empty()) {
      out += "{}";
      return true;
    }
    out.push_back('{');
    bool first = true;
    if (opt.sortedKeys) {
      // Sorting pointers leaves the object untouched and copies no keys or values; they stay valid
      // because v is not changed meanwhile.
      std::vector<std::pair<const std::string*, const Json*>> items;
      items.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
      // std::string compares bytes as unsigned, so "Z" sorts before "a", and non-ASCII keys come
      // after all ASCII ones.
      std::sort(items.begin(), items.end(),
                [](const auto& a, const auto& b) { return *a.first < *b.first; });
      for (const auto& [k, val] : items)
        if (!member(*k, *val, depth, first)) return false;
    } else {
      for (auto it = v.begin(); it != v.end(); ++it)
        if (!member(it.key(), it.value(), depth, first)) return false;
    }
    if (opt.pretty) {
      out.push_back('\n');
      indent(out, depth);
    }
    out.push_back('}');
    return true;
  }
};

}  // namespace

bool writeTo(std::string& out, const Json& value, const WriteOptions& options, WriteError* error) {
  Writer w{out, options, error};
  return w.value(value, 0);
}

Expected<std::string, WriteError> write(const Json& value, const WriteOptions& options) {
  std::string out;
  WriteError err;
  // The partial text in out is dropped here, and the caller gets only the error.
  if (!writeTo(out, value, options, &err)) return unexpected(err);
  return out;
}

}  // namespace tremvalo::json
