// Random bytes from the kernel's generator, for secrets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tw::platform {

// `count` bytes from getrandom(2), waiting for the generator to be seeded; none when
// the kernel cannot give them.
std::optional<std::string> randomBytes(std::size_t count);

}  // namespace tw::platform
