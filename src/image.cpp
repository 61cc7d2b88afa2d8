/*
 * Defines each picture constant by expanding one macro per data entry.
 */
#include "image.h"

namespace image {

#define PEXARON_IMAGE(name, text) const std::string_view name = text;
#include "image_data.inc"
#undef PEXARON_IMAGE

}  // namespace image
