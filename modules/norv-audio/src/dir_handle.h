// An open folder listing, closed when it goes.
#pragma once

#include <dirent.h>

#include <memory>

namespace norv {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

}  // namespace norv
