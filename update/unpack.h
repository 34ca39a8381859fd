// The update's last real phase: every entry of the release package is written into the
// installation folder (the current directory), in archive order, with the folders its name needs.
// The page names each entry as it is unpacked.
#pragma once

#include <string>

namespace update {

class update_queues;
class worker_page;

// True when every entry was written. False at the first entry that could not be: the entries
// before it stay. A name that does not decode, does not fit, has a root or a ".." element, names a
// folder or no plain file, or whose folders lie through a link, is refused with
// "更新失败,请前往官网下载完整安装包"; so is an output file or folder that cannot be created or
// put in place. A damaged entry or a short write answers false without a text of its own; a
// damaged entry is never put in place. Entries are streamed in pieces, whatever their size.
bool unpack_package(const std::string& package_file, worker_page& page, update_queues& queues);

}  // namespace update
