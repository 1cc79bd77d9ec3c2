// The names of the layers below as the library's sources write them. Only
// the library, its tests, benchmarks and fuzz targets see this folder.
#pragma once

#include "brund-sqlite/sqlite.h"
#include "brund-support/io_error.h"

namespace norv {

using brund::IoError;
using brund::sqlite::Connection;
using brund::sqlite::Row;

}  // namespace norv
