#pragma once
// Pictures compiled into the program as base64 text of complete PNG files
// (standard alphabet, padded, no line breaks), so no image file has to be
// present at run time. Our own art, drawn by tools/make_images.cpp.
#include <string_view>

namespace image {

// The application logo, 55 x 64, 8-bit RGBA: every window and box shows it.
extern const std::string_view pxs_ico;
// The product wordmark, 869 x 189, 16-bit RGBA.
extern const std::string_view pxs_blue;
// IQ Option's broker icon, 192 x 192, 8-bit RGBA.
extern const std::string_view iqoption_icon;
// Pocket Option's broker icon, 260 x 201, 8-bit palette.
extern const std::string_view pocketoption_icon;
// Olymp Trade's broker icon, 120 x 120, 8-bit palette.
extern const std::string_view olymptrade_icon;

}  // namespace image
