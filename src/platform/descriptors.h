// Opening while the process is out of descriptors. EMFILE (this process's limit) and ENFILE
// (the system's) say nothing about the file being opened: a walk that met one and went on
// would count a readable folder as unreadable and print a wrong total. The walks' opens wait
// for a descriptor instead, as long as descriptors are being given back (other pool threads
// finish their listings); when none comes back for a while the shortage is the answer, and
// the caller fails its whole walk with it.
#pragma once

#include <cerrno>

namespace kestrova::platform {

// How long an open waits without any descriptor being given back.
inline constexpr int kDescriptorPatienceMs = 1000;

// Whether err says the process or the system has no descriptor to give.
inline bool lacks_descriptors(int err) { return err == EMFILE || err == ENFILE; }

// To be called after closing a descriptor an open may be waiting for. Costs one load of a
// flag while nobody waits.
void note_closed();

// open() again until it gives a descriptor or fails for another reason than a shortage; -errno
// of the shortage when no descriptor was given back for kDescriptorPatienceMs.
int wait_for_descriptor(int (*open)(void*), void* context);

// Calls open() (a descriptor, or -errno) once, and only on a shortage waits as
// wait_for_descriptor does. Nothing is added to an open that succeeds.
template <typename Open>
int open_waiting(Open&& open) {
    const int fd = open();
    if (fd >= 0 || !lacks_descriptors(-fd)) return fd;
    return wait_for_descriptor([](void* c) { return (*static_cast<Open*>(c))(); }, &open);
}

}  // namespace kestrova::platform
