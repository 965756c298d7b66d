// The console's storage devices, as tests drive them.
//
// The hard disk is a folder whose subfolders are its partitions (__common among
// them); the USB device and the development host are folders. A device can be
// given a capacity so that a full disk can be tested.
#pragma once

#include <cstdint>
#include <string>

namespace twk {

enum class StorageDevice { Hdd, Usb, Host };

// Bytes a device accepts from now on before its writes come up short;
// UINT64_MAX: no limit.
void setStorageCapacity(StorageDevice device, std::uint64_t bytes);
// Plugs the USB device in or out (it is plugged in at boot when its folder is
// set).
void setUsbPlugged(bool plugged);
// From now on the file manager's openat2 answers openat2Error and its
// renameat2 with flags (RENAME_NOREPLACE, RENAME_EXCHANGE) answers
// renameat2Error in place of the host (errno values; 0: the call is made), as
// a kernel or a sandbox that does not offer them answers: ENOSYS, EPERM or
// EOPNOTSUPP, and EINVAL for renameat2's flags on a file system without them.
// Power-off does not reset it.
void answerNewerCalls(int openat2Error, int renameat2Error);
// The same as on a kernel without openat2 and a file system without
// renameat2's flags (ENOSYS, EINVAL); false: as the host allows.
void forceStorageFallbacks(bool forced);
// What is mounted at "pfs0:" ("hdd0:__common"), or empty.
std::string pfsMountedPartition();

} // namespace twk
