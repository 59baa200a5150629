/*
 * Turns paths and items into the JSON objects the commands print, and reads exact paths back.
 * setPathFields() writes a path as plain text when it is valid UTF-8. Otherwise it writes readable
 * text from readableText() plus the exact bytes from encodeBase64(). pathFromJSON() reverses this
 * and prefers the base64 field. itemJSON() builds the shared item shape on top of setPathFields(),
 * and itemTypeOf() gives its type from an lstat mode.
 */
#include "cli/support/json_output.h"

#include <sys/stat.h>

#include <array>

#include "cli/support/output.h"
#include "cli/support/table.h"
#include "dff/package_kind.h"

namespace tw::cli {

namespace {

// The standard base64 alphabet: a letter's index is its 6-bit value, and decodeBase64() turns it
// into a reverse table.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The text with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string readableText(std::string_view text) {
  Json value = std::string(text);
  // While dumping, the replace handler swaps each invalid byte for U+FFFD, and parsing the dump
  // back gives that repaired text as a plain string.
  std::string dumped = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return Json::parse(dumped).get<std::string>();
}

}  // namespace

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  // Four letters for each started group of three bytes, so 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t chunk = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(chunk >> 18) & 63]);
    out.push_back(kAlphabet[(chunk >> 12) & 63]);
    // A 2-byte tail such as "Ma" fills only 16 of the 24 bits, so the fourth letter is '='. A
    // 1-byte tail makes the last two letters '='.
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=');
  }
  return out;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::array<int, 256> value;
  value.fill(-1);
  for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = i;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t chunk = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      bool last = i + 4 == text.size();
      // '=' counts as padding only in the final group, at position 3, or at position 2 when
      // position 3 is '=' as well. Any other '=' has no table value and fails below. "TQ==" gives
      // padding 2 and one byte out.
      if (c == '=' && last && k >= 2 && (k == 3 || text[i + 3] == '=')) {
        ++padding;
        chunk <<= 6;
        continue;
      }
      int v = value[static_cast<unsigned char>(c)];
      // A letter that follows padding also fails.
      if (v < 0 || padding) return std::nullopt;
      chunk = (chunk << 6) | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<char>(chunk >> 16));
    if (padding < 2) out.push_back(static_cast<char>((chunk >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(chunk & 0xff));
  }
  return out;
}

void setPathFields(Json& object, std::string_view path, const std::string& key) {
  if (isValidUTF8(path)) {
    object[key] = std::string(path);
    return;
  }
  object[key] = readableText(path);
  object[key + "_bytes"] = encodeBase64(path);
}

std::optional<std::string> pathFromJSON(const Json& object, const std::string& key) {
  // The exact bytes win over the readable text, and malformed base64 there gives none rather than
  // the readable field.
  if (auto bytes = object.find(key + "_bytes"); bytes != object.end() && bytes->is_string()) {
    return decodeBase64(bytes->get<std::string>());
  }
  if (auto text = object.find(key); text != object.end() && text->is_string()) return text->get<std::string>();
  return std::nullopt;
}

Json itemJSON(std::string_view path, std::optional<std::int64_t> size, std::string_view type) {
  Json item = Json::object();
  setPathFields(item, path);
  if (size) item["size"] = *size;
  item["type"] = std::string(type);
  return item;
}

std::string itemTypeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "file";
  return itemTypeOf(path, st.st_mode);
}

std::string itemTypeOf(const std::string& path, mode_t mode) {
  if (S_ISREG(mode)) return "file";
  if (S_ISLNK(mode)) return "link";
  if (S_ISDIR(mode)) {
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    return dff::isPackageName(name) ? "package" : "folder";
  }
  return "other";
}

std::string dumpJSON(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

bool printJSON(const Json& value) { return writeLine(dumpJSON(value)); }

}  // namespace tw::cli
