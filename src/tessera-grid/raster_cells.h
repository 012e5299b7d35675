#pragma once

#include <optional>

#include "base/refusal.h"
#include "tessera-grid/cell_values.h"
#include "tessera-grid/grid_text.h"
#include "tessera-grid/placement.h"

/// Whether GDAL opens `path` as a raster.
bool opens_as_raster(const char* path);

/// What a raster is read for.
struct RasterAsked {
    const char* path = nullptr;
    int band = 1;
    const char* nodata = nullptr;  // in place of the band's own; read as its type
    const Classes* classes = nullptr;
};

/// One band of a raster GDAL reads, written out as tessera's grid a few
/// blocks at a time: each cell's text its value exactly (an integer as one,
/// a float the shortest text that reads back to the same value of the
/// band's type), NoData and NaN the key `nodata`, or with classes each value
/// its class. Gives the raster's placement, where it has one.
Outcome<std::optional<Placement>> write_raster_grid(const RasterAsked& asked, GridText& out);
