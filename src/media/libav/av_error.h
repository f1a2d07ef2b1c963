#pragma once

#include <string>

#include "media/base/error.h"

namespace media {

// An error of a libav call: its code and libav's text for it.
ErrorRef avError(int code, const std::string& what);

}  // namespace media
