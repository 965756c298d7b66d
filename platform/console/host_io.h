// Host files the console writes or opens for its programs: whole-buffer writes, and holding a file for use.
#pragma once

#include <cstddef>
#include <string>

namespace twk {

// Writes the whole buffer at the file's offset, retrying short and
// interrupted writes; false with errno set when the file takes no more.
bool writeWholeBuffer(int fd, const void *bytes, std::size_t size);

// Locks an open host file without waiting, for this descriptor alone (alone)
// or shared with other readers: an open-file-description lock (fcntl
// F_OFD_SETLK over the whole file). It belongs to this descriptor and its
// duplicates only, so closing another descriptor of the same file, in this
// program or elsewhere, leaves it in place, and it holds on a network file
// system as on a local one (where flock is emulated by POSIX locks, which
// the first close of any descriptor drops). A read-only descriptor holds a
// shared lock only. Released when the descriptor's last duplicate closes.
// 0, or a negative errno: -EAGAIN when another holder has a conflicting lock.
int lockHostFile(int fd, bool alone);

// Holds an open host file for a program of the console (a file of its
// storage, a picture), or says why it may not: not a regular file, a card
// file in a port (cardUse ends that reason: ", never opened as a file"), or
// held by another program. The file is locked without waiting, alone or
// shared, until it is closed. 0, or a negative errno with *reason set:
// -ETXTBSY when another holder has it.
int holdHostFile(int fd, bool alone, const char *cardUse, std::string *reason);

} // namespace twk
