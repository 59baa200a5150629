// Uniform type identifiers of files, from their content: the first bytes decide
// the image formats, the file kind decides the rest. The name plays no part.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform::image {

inline constexpr const char* kTypeJPEG = "public.jpeg";
inline constexpr const char* kTypePNG = "public.png";
inline constexpr const char* kTypeGIF = "com.compuserve.gif";
inline constexpr const char* kTypeTIFF = "public.tiff";
inline constexpr const char* kTypeWebP = "org.webmproject.webp";
inline constexpr const char* kTypeHEIC = "public.heic";
inline constexpr const char* kTypeHEIF = "public.heif";
inline constexpr const char* kTypeAVIF = "public.avif";
inline constexpr const char* kTypeBMP = "com.microsoft.bmp";
inline constexpr const char* kTypeData = "public.data";
inline constexpr const char* kTypeFolder = "public.folder";
inline constexpr const char* kTypeSymlink = "public.symlink";

// The identifier of the file at `path` (links are not followed); none when the
// path cannot be examined.
std::optional<std::string> typeIdentifierOfFile(const std::string& path);

// The identifier that the leading bytes of a file announce, or "public.data".
std::string typeIdentifierOfContent(std::string_view leadingBytes);

}  // namespace tw::platform::image
