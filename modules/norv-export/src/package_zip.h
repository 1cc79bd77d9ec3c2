// Zips a package's contents into an open, empty file under one top folder:
// entries walked depth first in byte order, fixed times and modes, images
// and encoded media stored, everything else deflated. The file is written
// through a large buffer and its pages are handed to the disk while it
// grows, so that the caller's final sync has little left to wait for.
#pragma once

#include <string>

#include "norv-export/package_error.h"
#include "package_contents.h"

namespace norv {

PackageResult<void> write_package_archive(int fd, const PackageContents& contents,
                                          const std::string& folder_name);

// Whether an entry of this path is stored rather than deflated.
bool stored_in_package(std::string_view path);

}  // namespace norv
