#include "picture/picture_size.h"

std::string PictureSize::text() const {
    return (at_least_width ? "at least " : "") + std::to_string(width) + " x " +
           (at_least_height ? "at least " : "") + std::to_string(height);
}
