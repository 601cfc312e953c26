// Which way the write-back of a host's record would go, found without making
// or changing anything: the same two questions that the replacement asks by
// trying (can a new file be made in the folder, and can it be given the old
// one's owner and group), asked of the rights alone.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/Files.h"

namespace {

bool InOurGroups(gid_t group)
{
    if (group == getegid())
        return true;
    int count = getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    count = getgroups(count, groups.data());
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] == group)
            return true;
    return false;
}

}  // namespace

ReplaceWay FileReplaceWay(const ShortText& path, const FileIdentity& identity)
{
    std::string target(path.View());
    std::size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return ReplaceWay::InPlaceFolder;
    // Only root may give a file away, and only to a group of one's own.
    uid_t me = geteuid();
    if (me != 0 && (identity.Owner != me || !InOurGroups(identity.Group)))
        return ReplaceWay::InPlaceOwner;
    return ReplaceWay::Rename;
}
