// Host file writes shared by the platform's writers of whole files (blank card files, pictures).
#pragma once

#include <cstddef>

namespace twk {

// Writes the whole buffer at the file's offset, retrying short and
// interrupted writes; false with errno set when the file takes no more.
bool writeWholeBuffer(int fd, const void *bytes, std::size_t size);

} // namespace twk
