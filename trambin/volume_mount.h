#pragma once
// The drive's tree as a read-only folder (FUSE 3): the live entries and, beside them, the deleted
// files and folders under their long names, each file reading its claimed chain. The rating,
// the chain's origin and its clusters are extended attributes (user.trambin.rating,
// user.trambin.chain, user.trambin.clusters, user.trambin.short-name), and every deleted entry is
// a line of the root's .trambin-ratings. Runs until unmounted (fusermount3 -u, Ctrl-C, SIGTERM).

#include <iosfwd>

namespace platform {
class Drives;
}

namespace trambin {

struct RecoveryOptions;

// Exit status: 0 after a clean unmount, 1 when FUSE or the drive is not there or the mount fails.
int mountDrive(platform::Drives& drives, char drive, const RecoveryOptions& options, std::ostream& err);

}  // namespace trambin
