/*
 * Looks up libav's text with av_strerror, which writes a generic message for codes it does not
 * know.
 */
#include "media/libav/av_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace media {

ErrorRef avError(int code, const std::string& what) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return makeError(code, what, text);
}

}  // namespace media
