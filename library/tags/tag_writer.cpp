#include "library/tags/tag_writer.h"

namespace Tonvale {

bool keepFileTimes = false;

} // namespace Tonvale
