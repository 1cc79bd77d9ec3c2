// A fresh random version 4 UUID, lower-case hyphenated (36 characters).
#pragma once

#include <string>

namespace norv::detail {

std::string random_uuid();

}  // namespace norv::detail
