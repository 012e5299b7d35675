// The page of one picture, or of frames of one size shown one at a time: its
// tiles on a Leaflet map whose units are cells, the view in the address, and
// what lies under the pointer.
(function () {
    'use strict';
    const picture = window.tesseraPicture;
    const TILE = picture.tileSize;
    const NATIVE = picture.nativeZoom;
    document.title = picture.title + ' \u2014 tessera-view';
    // The frames, each its own tiles and legend; a page of one picture is one.
    const frames = picture.frames || null;
    let shownFrame = 0;
    function framePath(frame) {
        return frames === null ? '' : frames[frame].path + '/';
    }

    // The size in pixels of each level of the pyramid: halved, rounded up.
    const levels = [];
    for (let z = NATIVE, w = picture.width, h = picture.height; z >= 0; z--) {
        levels[z] = { width: w, height: h };
        w = Math.ceil(w / 2);
        h = Math.ceil(h / 2);
    }

    // The level whose tiles show at `zoom`: the one at or below it (a float's
    // error aside), the native one closer in.
    function levelAt(zoom) {
        return Math.min(NATIVE, Math.max(0, Math.floor(zoom + 1e-9)));
    }

    // One map unit is one cell: at the native zoom one pixel a cell, and rows
    // grow downwards, as in the picture.
    const scale = 1 / Math.pow(2, NATIVE);
    const crs = L.extend({}, L.CRS.Simple, {
        transformation: new L.Transformation(scale, 0, scale, 0),
    });
    const whole = L.latLngBounds([0, 0], [picture.height, picture.width]);
    const map = L.map('map', {
        crs: crs,
        minZoom: 0,
        maxZoom: NATIVE + 6,
        zoomSnap: 1,
        attributionControl: false,
        fadeAnimation: false,  // a tile half faded in shows colors no cell has
        maxBoundsViscosity: 0.8,
        // One notch of a wheel (100 to 120 pixels) one level, two notches at
        // once two: Leaflet's own 60 pixels a level made a notch two levels.
        wheelPxPerZoomLevel: 240,
    });

    // How far the view may move at `zoom`: half the picture beyond each edge,
    // and at least so far that any cell can be at the view's centre, so that
    // a view of a cell is never moved off it.
    function boundsAt(zoom) {
        const size = map.getSize();
        const cell = Math.pow(2, zoom - NATIVE);  // screen pixels a cell
        const across = Math.max(picture.width / 2, size.x / 2 / cell);
        const down = Math.max(picture.height / 2, size.y / 2 / cell);
        return L.latLngBounds([-down, -across], [picture.height + down, picture.width + across]);
    }
    // The zoom that shows the whole picture as large as the page area allows,
    // its pixels sharp: at the native level and closer, each cell a square of
    // whole screen pixels; further out, a tile of the level shown a whole
    // number of screen pixels wide, so that no seam between tiles falls inside
    // a screen pixel and blends two of them.
    function fittedZoom() {
        const least = map.options.minZoom;
        map.options.minZoom = -Infinity;
        const fits = boundsZoom(whole);
        map.options.minZoom = least;
        return sharpZoom(fits, Math.floor);
    }
    // The zoom at which `bounds` fit the page area, not snapped to a level.
    function boundsZoom(bounds) {
        map.options.zoomSnap = 0;
        const fits = map.getBoundsZoom(bounds, false);
        map.options.zoomSnap = 1;
        return fits;
    }
    // The zoom near `zoom`, as `round` takes it, at which pixels are sharp.
    function sharpZoom(zoom, round) {
        if (zoom >= NATIVE) {
            return NATIVE + Math.log2(Math.max(1, round(Math.pow(2, zoom - NATIVE))));
        }
        const level = levelAt(zoom);
        const tile = Math.max(1, round(TILE * Math.pow(2, zoom - level)));
        return level + Math.log2(tile / TILE);
    }
    // Where `zoom` and the centre are given as they are, not snapped to a
    // level nor kept inside bounds made for another zoom. `exactly`: the
    // centre itself, where a pan would move by whole pixels, the fraction cut
    // off (up to a pixel, two cells zoomed out).
    function setViewAt(centre, zoom, exactly) {
        map.options.maxBounds = boundsAt(zoom);
        map.options.zoomSnap = 0;
        map.setView(centre, zoom, { animate: false, reset: exactly === true });
        map.options.zoomSnap = 1;
    }
    function showWhole() {
        setViewAt(whole.getCenter(), fittedZoom());
    }
    // Out as far as the whole picture, and on a small page area further.
    function fitLimits() {
        map.setMinZoom(Math.min(0, Math.floor(fittedZoom())));
        map.setMaxBounds(boundsAt(map.getZoom()));
    }

    // Tiles of the last row and column are padded to full size: only their
    // picture is shown, so the padding never passes for cells.
    const Tiles = L.GridLayer.extend({
        // Between two levels Leaflet shows the nearest level scaled as a
        // whole, and a browser blends the pixels of what it scales so: at a
        // zoom whose tiles are a whole number of screen pixels (the first
        // view's, a link's), the level below, each tile laid out as large as
        // the zoom makes it and grown as an image, its pixels sharp. At any
        // other zoom the level below, scaled as Leaflet does.
        _setView: function (center, zoom, noPrune, noUpdate) {
            this._viewZoom = zoom;
            L.GridLayer.prototype._setView.call(this, center, zoom, noPrune, noUpdate);
        },
        _clampZoom: function (zoom) {
            const at = this._viewZoom === undefined ? zoom : this._viewZoom;
            const between = at > 0 && at < NATIVE && !Number.isInteger(at) &&
                Math.abs(sharpZoom(at, Math.round) - at) < 1e-9;
            return between ? at : levelAt(at);
        },
        getTileSize: function () {
            const zoom = this._tileZoom;
            const size = zoom === undefined ? TILE : TILE * Math.pow(2, zoom - levelAt(zoom));
            return L.point(size, size);
        },
        // Leaflet takes the tiles' range from the floored centre but places
        // the view at the rounded one, and so may leave out the tiles under
        // the last row or column of the view: asked for a pixel wider.
        _getTiledPixelBounds: function (center) {
            const bounds = L.GridLayer.prototype._getTiledPixelBounds.call(this, center);
            return L.bounds(bounds.min.subtract([1, 1]), bounds.max.add([1, 1]));
        },
        createTile: function (coords, done) {
            const tile = document.createElement('div');
            const image = document.createElement('img');
            image.alt = '';
            image.onload = function () { done(null, tile); };
            image.onerror = function () { done(new Error('no tile ' + image.src), tile); };
            const level = levels[levelAt(coords.z)];
            const shownWidth = Math.min(TILE, level.width - coords.x * TILE);
            const shownHeight = Math.min(TILE, level.height - coords.y * TILE);
            if (shownWidth < TILE || shownHeight < TILE) {
                // Drawn without the padding: cut by the page, the edge of the
                // padding falls inside a device pixel and blends into it.
                const side = this.getTileSize().x;
                const shown = document.createElement('canvas');
                shown.width = shownWidth;
                shown.height = shownHeight;
                shown.style.width = side * shownWidth / TILE + 'px';
                shown.style.height = side * shownHeight / TILE + 'px';
                image.onload = function () {
                    shown.getContext('2d').drawImage(image, 0, 0);
                    done(null, tile);
                };
                tile.appendChild(shown);
            } else {
                tile.appendChild(image);
            }
            image.src = framePath(this.options.frame) + 'tiles/' + levelAt(coords.z) + '/' +
                coords.y + '/' + coords.x + '.png';
            return tile;
        },
    });
    function tilesOf(frame) {
        return new Tiles({
            tileSize: TILE,
            maxNativeZoom: NATIVE,
            minNativeZoom: 0,
            bounds: whole,
            className: 'tessera-tile',
            noWrap: true,
            frame: frame,
        });
    }
    let tiles = null;  // of the frame shown, made once the address is read
    // Another frame's tiles are laid over the shown ones, which go once every
    // tile in view is drawn: no view shows half of one frame and half of another.
    let comingTiles = null;
    function showTilesOf(frame) {
        if (comingTiles !== null) {
            map.removeLayer(comingTiles);
        }
        const coming = tilesOf(frame);
        comingTiles = coming;
        coming.on('load', function () {
            if (comingTiles === coming) {
                map.removeLayer(tiles);
                tiles = coming;
                comingTiles = null;
            }
        });
        coming.addTo(map);
    }

    // The address holds #zoom/column/row, columns and rows counted from 1, of
    // the cell at the view's centre; a zoom between levels to two decimals.
    // It is kept while the view is no more than half a screen pixel from the
    // one it names: a resize moves Leaflet's centre by such a fraction, which
    // could round to the next cell.
    let addressed = null;  // the centre and zoom that the address names
    let pinned = null;     // the cell the readout is pinned on, which it names instead
    // The address's numbers: with frames, the frame's first (from 1; -1 for
    // none that is one), else the first frame; and those of the view.
    function addressed_parts() {
        const parts = window.location.hash.slice(1).split('/').map(Number);
        if (frames === null || parts.length !== 4) {
            return { frame: 0, view: parts };
        }
        const frame = Number.isInteger(parts[0]) && parts[0] >= 1 && parts[0] <= frames.length ?
            parts[0] - 1 : -1;
        return { frame: frame, view: frame < 0 ? [] : parts.slice(1) };
    }
    function viewFromAddress() {
        const parts = addressed_parts().view;
        // A view of a cell of the picture, else none: the whole picture.
        if (parts.length !== 3 || !Number.isFinite(parts[0]) || !Number.isInteger(parts[1]) ||
            !Number.isInteger(parts[2]) || parts[1] < 1 || parts[1] > picture.width ||
            parts[2] < 1 || parts[2] > picture.height) {
            return false;
        }
        const zoom = Math.min(Math.max(parts[0], map.getMinZoom()), map.getMaxZoom());
        setViewAt([parts[2] - 0.5, parts[1] - 0.5], sharpZoom(zoom, Math.round));
        addressed = { centre: L.latLng(parts[2] - 0.5, parts[1] - 0.5), zoom: map.getZoom() };
        return true;
    }
    function addressFromView() {
        const centre = map.getCenter();
        const zoom = map.getZoom();
        // Half a screen pixel, in cells: a view whose pixels are whole has
        // its centre on a pixel's edge, half a pixel from its cell's centre.
        const halfPixel = 0.5 / Math.pow(2, zoom - NATIVE) + 1e-9;
        if (addressed === null || addressed.zoom !== zoom ||
            Math.abs(centre.lat - addressed.centre.lat) > halfPixel ||
            Math.abs(centre.lng - addressed.centre.lng) > halfPixel) {
            addressed = { centre: centre, zoom: zoom };
        }
        const column = pinned !== null ? pinned.column : Math.floor(addressed.centre.lng);
        const row = pinned !== null ? pinned.row : Math.floor(addressed.centre.lat);
        const hash = '#' + (frames === null ? '' : shownFrame + 1 + '/') +
            Math.round(addressed.zoom * 100) / 100 + '/' + (column + 1) + '/' + (row + 1);
        if (hash !== window.location.hash) {
            window.history.replaceState(null, '', hash);
        }
    }
    shownFrame = Math.max(0, addressed_parts().frame);
    tiles = tilesOf(shownFrame).addTo(map);
    map.options.minZoom = Math.min(0, Math.floor(fittedZoom()));
    if (!viewFromAddress()) {
        showWhole();
    }
    fitLimits();
    addressFromView();  // from the first view on, the address can be sent
    map.on('zoomend resize', fitLimits);
    // A new page area keeps the view on the centre the address names: Leaflet
    // keeps it only to a pixel, rounding anew at every resize.
    map.on('resize', function () {
        if (addressed !== null && addressed.zoom === map.getZoom()) {
            setViewAt(addressed.centre, addressed.zoom, true);
        }
    });
    // A finger lets go of the map at a fraction of a device pixel, where every
    // seam between tiles and every cell's edge blends: the map rests on the
    // nearest whole one.
    map.on('moveend', function () {
        const pane = map.getPane('mapPane');
        const ratio = window.devicePixelRatio || 1;
        const at = L.DomUtil.getPosition(pane);
        const whole = L.point(Math.round(at.x * ratio) / ratio, Math.round(at.y * ratio) / ratio);
        if (!whole.equals(at)) {
            L.DomUtil.setPosition(pane, whole);
        }
    });
    map.on('moveend', addressFromView);
    window.addEventListener('hashchange', function () {
        unpin();
        showFrame(Math.max(0, addressed_parts().frame));
        if (!viewFromAddress()) {
            showWhole();
        }
    });

    // The native tiles' pixels, for the key under the pointer. A page opened
    // from the file system may not read back the pixels of its own images, so
    // each tile comes a second time as a script that hands over its PNG. The
    // script does not say whose frame it is (frames share them), so one tile
    // of a place is asked for at a time.
    const pixels = new Map();   // by frame and tile
    const waiting = new Map();  // the calls for each, while it is read
    const asked = new Map();    // by tile: the frame's read, and those queued
    function ask(at, name, path) {
        const script = document.createElement('script');
        script.src = path + 'tiles/' + NATIVE + '/' + at + '.js';
        asked.get(at).reading = name;
        // A script that cannot be read hands over nothing: the next is asked.
        script.onerror = function () {
            waiting.delete(name);
            askNext(at);
        };
        document.head.appendChild(script);
    }
    function askNext(at) {
        const queue = asked.get(at);
        if (queue.next.length > 0) {
            const next = queue.next.shift();
            ask(at, next.name, next.path);
        } else {
            asked.delete(at);
        }
    }
    window.tesseraTile = function (row, column, dataUrl) {
        const at = row + '/' + column;
        const queue = asked.get(at);
        if (queue === undefined) {
            return;
        }
        const name = queue.reading;
        const image = new Image();
        image.onload = function () {
            const canvas = document.createElement('canvas');
            canvas.width = image.width;
            canvas.height = image.height;
            const context = canvas.getContext('2d');
            context.drawImage(image, 0, 0);
            pixels.set(name, context.getImageData(0, 0, image.width, image.height));
            (waiting.get(name) || []).forEach(function (call) { call(); });
            waiting.delete(name);
        };
        image.src = dataUrl;
        askNext(at);
    };
    function withPixels(row, column, call) {
        const at = row + '/' + column;
        const path = framePath(shownFrame);
        const name = path + at;
        if (pixels.has(name)) {
            call(pixels.get(name));
            return;
        }
        if (!waiting.has(name)) {
            waiting.set(name, []);
            if (asked.has(at)) {
                asked.get(at).next.push({ name: name, path: path });
            } else {
                asked.set(at, { reading: name, next: [] });
                ask(at, name, path);
            }
        }
        waiting.get(name).push(function () { call(pixels.get(name)); });
    }

    // The color of the cell at `x`, `y` of a native tile's pixels, as
    // 0xRRGGBB; and as CSS writes it.
    function colorIn(tile, x, y) {
        const at = 4 * (y * tile.width + x);
        return tile.data[at] << 16 | tile.data[at + 1] << 8 | tile.data[at + 2];
    }
    function hex(color) {
        return '#' + color.toString(16).padStart(6, '0');
    }
    function swatch(color) {
        const box = document.createElement('span');
        box.className = 'tessera-swatch';
        box.style.background = color;
        return box;
    }
    // A key as long as a cell may hold is cut, at a whole character, and how
    // long it is told, so that no text grows a panel past the page.
    const MOST_SHOWN = 200;
    const encoder = new TextEncoder();
    const characters = typeof Intl !== 'undefined' && Intl.Segmenter ?
        function (text) {
            return Array.from(new Intl.Segmenter(undefined, { granularity: 'grapheme' })
                .segment(text), function (part) { return part.segment; });
        } :
        function (text) { return Array.from(text); };
    function shownKey(key) {
        if (key.length <= MOST_SHOWN) {
            return key;
        }
        let cut = '';
        for (const character of characters(key.slice(0, MOST_SHOWN + 64))) {
            if (cut.length + character.length > MOST_SHOWN) {
                break;
            }
            cut += character;
        }
        return cut + '\u2026 (' + encoder.encode(key).length + ' bytes)';
    }
    // Each key isolated from the text around it: a key that turns the
    // direction of text (U+202E) turns only itself, never a share or a
    // neighbour.
    function keysList(keys) {
        const list = document.createElement('span');
        keys.slice(0, 10).forEach(function (key, at) {
            const shown = document.createElement('bdi');
            shown.textContent = shownKey(key);
            list.append(at > 0 ? ', ' : '', shown);
        });
        if (keys.length > 10) {
            list.append(' and ' + (keys.length - 10) + ' more');
        }
        return list;
    }
    const keysOfColor = new Map();
    picture.rules.forEach(function (rule) {
        if (!keysOfColor.has(rule.color)) {
            keysOfColor.set(rule.color, []);
        }
        keysOfColor.get(rule.color).push(rule.key);
    });
    function keysText(color) {
        const keys = keysOfColor.get(color);
        const text = document.createElement('span');
        if (!keys) {
            text.textContent = 'no rule has this color (' + color + ')';
        } else {
            text.append(keys.length > 1 ? 'keys ' : 'key ', keysList(keys));
        }
        return text;
    }

    // Where the cells of a line of the legend are, as the page was given it:
    // the runs of squares, 2^step cells on a side, that hold any of them,
    // however few. Each run as cells: rows top to bottom, columns from left.
    const DIGIT_OF = new Int8Array(128).fill(-1);
    'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_'.split('')
        .forEach(function (digit, value) { DIGIT_OF[digit.charCodeAt(0)] = value; });
    function placesOf(line) {
        const text = line.places.runs;
        const side = Math.pow(2, line.places.step);
        const runs = [];
        const got = [];
        let number = 0;
        let scale = 1;
        let row = 0;
        let end = 0;
        for (let at = 0; at < text.length; at++) {
            const digit = DIGIT_OF[text.charCodeAt(at)];
            number += (digit & 31) * scale;
            if (digit >= 32) {
                scale *= 32;
                continue;
            }
            got.push(number);
            number = 0;
            scale = 1;
            if (got.length === 3) {
                const first = got[0] > 0 ? got[1] : end + got[1];
                row += got[0];
                end = first + got[2] + 1;
                runs.push({
                    top: row * side,
                    bottom: Math.min((row + 1) * side, picture.height),
                    left: first * side,
                    right: Math.min(end * side, picture.width),
                });
                got.length = 0;
            }
        }
        return { step: line.places.step, runs: runs, groups: groupsOf(runs) };
    }
    // The places, each a group of runs that touch (across a corner too), as
    // the box that holds it, in reading order of their first cells.
    function groupsOf(runs) {
        const parent = runs.map(function (run, at) { return at; });
        function root(at) {
            while (parent[at] !== at) {
                parent[at] = parent[parent[at]];
                at = parent[at];
            }
            return at;
        }
        let above = 0;  // where the row before this one starts
        for (let start = 0; start < runs.length;) {
            let stop = start;
            while (stop < runs.length && runs[stop].top === runs[start].top) {
                stop++;
            }
            let before = above;
            while (before < start && runs[before].bottom < runs[start].top) {
                before++;
            }
            for (let at = start; before < start && at < stop;) {
                const a = runs[before];
                const b = runs[at];
                if (a.bottom === b.top && a.left <= b.right && b.left <= a.right) {
                    parent[root(at)] = root(before);
                }
                if (a.right < b.right) {
                    before++;
                } else {
                    at++;
                }
            }
            above = start;
            start = stop;
        }
        const boxes = new Map();
        runs.forEach(function (run, at) {
            const group = root(at);
            const box = boxes.get(group);
            if (box === undefined) {
                boxes.set(group, { top: run.top, bottom: run.bottom, left: run.left,
                    right: run.right });
            } else {
                box.bottom = Math.max(box.bottom, run.bottom);
                box.left = Math.min(box.left, run.left);
                box.right = Math.max(box.right, run.right);
            }
        });
        return Array.from(boxes.values());
    }

    // The places of the line chosen are lit on a canvas above the tiles: each
    // screen area that holds any of its cells filled, and from the native
    // zoom in, its very cells outlined from outside, so that they still show.
    map.createPane('tesseraPlaces').style.zIndex = 450;
    const lit = L.DomUtil.create('canvas', 'tessera-places', map.getPane('tesseraPlaces'));
    let chosen = null;  // the line, its places, the color it is lit in
    // Of a few bright colors, the one farthest from the line's own.
    function lightFor(color) {
        const own = parseInt(color.slice(1), 16);
        let best = null;
        let farthest = -1;
        ['#ff00ff', '#00ffff', '#ffff00', '#ffffff', '#000000'].forEach(function (light) {
            const value = parseInt(light.slice(1), 16);
            let distance = 0;
            for (let shift = 0; shift <= 16; shift += 8) {
                const d = ((own >> shift) & 255) - ((value >> shift) & 255);
                distance += d * d;
            }
            if (distance > farthest) {
                farthest = distance;
                best = light;
            }
        });
        return best;
    }
    // The runs of `runs` that may be in rows `top` to `bottom`.
    function runsIn(runs, top, bottom) {
        let low = 0;
        let high = runs.length;
        while (low < high) {
            const middle = (low + high) >> 1;
            if (runs[middle].bottom <= top) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        const found = [];
        for (let at = low; at < runs.length && runs[at].top < bottom; at++) {
            found.push(runs[at]);
        }
        return found;
    }
    // The exact runs of cells of `color` in the native tile at `row`,
    // `column`, read from its pixels; null until they are read.
    const exact = new Map();
    function exactRuns(color, row, column) {
        const name = framePath(shownFrame) + color + ' ' + row + '/' + column;
        if (exact.has(name)) {
            return exact.get(name);
        }
        exact.set(name, null);
        const wanted = parseInt(color.slice(1), 16);
        withPixels(row, column, function (tile) {
            const width = Math.min(TILE, picture.width - column * TILE);
            const height = Math.min(TILE, picture.height - row * TILE);
            const runs = [];
            for (let y = 0; y < height; y++) {
                let start = -1;
                for (let x = 0; x <= width; x++) {
                    const holds = x < width && colorIn(tile, x, y) === wanted;
                    if (holds && start < 0) {
                        start = x;
                    } else if (!holds && start >= 0) {
                        runs.push({ top: row * TILE + y, bottom: row * TILE + y + 1,
                            left: column * TILE + start, right: column * TILE + x });
                        start = -1;
                    }
                }
            }
            exact.set(name, runs);
            drawPlaces();
        });
        return null;
    }
    // The cells of the chosen line in rows `top` to `bottom`, columns `left`
    // to `right`, as runs one row high, tiles' edges joined; null while a
    // tile is being read.
    function cellsIn(top, bottom, left, right) {
        if (chosen.places.step === 0) {
            return runsIn(chosen.places.runs, top, bottom);
        }
        const found = [];
        let reading = false;
        for (let row = Math.floor(top / TILE); row * TILE < bottom; row++) {
            const rows = runsIn(chosen.places.runs, row * TILE, (row + 1) * TILE);
            for (let column = Math.floor(left / TILE); column * TILE < right; column++) {
                const holds = rows.some(function (run) {
                    return run.left < (column + 1) * TILE && run.right > column * TILE;
                });
                const runs = holds ? exactRuns(chosen.line.color, row, column) : [];
                if (runs === null) {
                    reading = true;
                } else {
                    found.push.apply(found, runs);
                }
            }
        }
        if (reading) {
            return null;
        }
        found.sort(function (a, b) { return a.top - b.top || a.left - b.left; });
        const joined = [];
        found.forEach(function (run) {
            const last = joined[joined.length - 1];
            if (last && last.top === run.top && last.right === run.left) {
                last.right = run.right;
            } else {
                joined.push(Object.assign({}, run));
            }
        });
        return joined;
    }
    // The parts of [left, right) that no run of `row` covers, each end told
    // whether it is an end of the run itself.
    function uncovered(left, right, row) {
        const parts = [];
        let from = left;
        row.forEach(function (run) {
            if (run.right <= from || run.left >= right) {
                return;
            }
            if (run.left > from) {
                parts.push({ left: from, right: run.left, leftEnd: from === left, rightEnd: false });
            }
            from = Math.max(from, run.right);
        });
        if (from < right) {
            parts.push({ left: from, right: right, leftEnd: from === left, rightEnd: true });
        }
        return parts;
    }
    function drawPlaces() {
        const size = map.getSize();
        const ratio = window.devicePixelRatio || 1;
        L.DomUtil.setPosition(lit, map.containerPointToLayerPoint([0, 0]));
        lit.width = Math.round(size.x * ratio);
        lit.height = Math.round(size.y * ratio);
        lit.style.width = size.x + 'px';
        lit.style.height = size.y + 'px';
        if (chosen === null) {
            return;
        }
        const context = lit.getContext('2d');
        context.fillStyle = chosen.light;
        // Cells to device pixels of the canvas.
        const origin = map.latLngToContainerPoint([0, 0]);
        const cell = Math.pow(2, map.getZoom() - NATIVE);
        const across = function (column) { return (origin.x + column * cell) * ratio; };
        const down = function (row) { return (origin.y + row * cell) * ratio; };
        const top = Math.max(0, Math.floor(-origin.y / cell) - 1);
        const bottom = Math.min(picture.height, Math.ceil((size.y - origin.y) / cell) + 1);
        const left = Math.max(0, Math.floor(-origin.x / cell) - 1);
        const right = Math.min(picture.width, Math.ceil((size.x - origin.x) / cell) + 1);
        if (top >= bottom || left >= right) {
            return;
        }
        if (cell < 1 - 1e-9) {
            // Every device pixel that any cell of a place falls in.
            runsIn(chosen.places.runs, top, bottom).forEach(function (run) {
                const x = Math.floor(across(run.left));
                const y = Math.floor(down(run.top));
                context.fillRect(x, y, Math.ceil(across(run.right)) - x,
                    Math.ceil(down(run.bottom)) - y);
            });
            return;
        }
        const cells = cellsIn(top, bottom, left, right);
        if (cells === null) {
            return;  // drawn again once its tiles are read
        }
        const line = Math.max(2, Math.round(ratio));
        const rows = new Map();
        cells.forEach(function (run) {
            if (!rows.has(run.top)) {
                rows.set(run.top, []);
            }
            rows.get(run.top).push(run);
        });
        const fill = function (x0, y0, x1, y1) {
            context.fillRect(Math.round(x0), Math.round(y0), Math.round(x1) - Math.round(x0),
                Math.round(y1) - Math.round(y0));
        };
        cells.forEach(function (run) {
            const x0 = across(run.left);
            const x1 = across(run.right);
            const y0 = down(run.top);
            const y1 = down(run.bottom);
            fill(x0 - line, y0, x0, y1);
            fill(x1, y0, x1 + line, y1);
            [[rows.get(run.top - 1) || [], y0 - line, y0], [rows.get(run.top + 1) || [], y1,
                y1 + line]].forEach(function (side) {
                uncovered(run.left, run.right, side[0]).forEach(function (part) {
                    fill(across(part.left) - (part.leftEnd ? line : 0), side[1],
                        across(part.right) + (part.rightEnd ? line : 0), side[2]);
                });
            });
        });
    }
    map.on('zoomstart', function () { lit.hidden = true; });
    map.on('moveend zoomend resize viewreset', function () {
        lit.hidden = false;
        drawPlaces();
    });

    // The line chosen, and where the view is among its places.
    let onChosen = function () {};
    function choose(line, item) {
        const same = chosen !== null && chosen.line === line;
        if (chosen !== null) {
            chosen.item.classList.remove('tessera-chosen');
            chosen.item.setAttribute('aria-pressed', 'false');
        }
        chosen = same ? null : { line: line, item: item, places: placesOf(line), at: -1,
            light: lightFor(line.color) };
        if (chosen !== null) {
            item.classList.add('tessera-chosen');
            item.setAttribute('aria-pressed', 'true');
        }
        drawPlaces();
        onChosen();
    }
    // The view on the next place (by `by` 1) or the one before (-1): the
    // place whole, its cells at most 4 x 4 screen pixels.
    function stepPlaces(by) {
        const groups = chosen.places.groups;
        chosen.at = (chosen.at + by + groups.length) % groups.length;
        const box = groups[chosen.at];
        const bounds = L.latLngBounds([box.top, box.left], [box.bottom, box.right]);
        const fits = boundsZoom(bounds.pad(0.5));
        setViewAt(bounds.getCenter(), sharpZoom(Math.min(fits, NATIVE + 2), Math.floor));
        onChosen();
    }

    // A button of the page's panels, told by its title to those who cannot see it.
    function button(text, title, call) {
        const made = document.createElement('button');
        made.type = 'button';
        made.textContent = text;
        made.title = title;
        made.setAttribute('aria-label', title);
        made.addEventListener('click', call);
        return made;
    }

    const Panel = L.Control.extend({
        onAdd: function () {
            const panel = L.DomUtil.create('div', 'tessera-panel ' + this.options.className);
            L.DomEvent.disableClickPropagation(panel);
            L.DomEvent.disableScrollPropagation(panel);
            return panel;
        },
    });

    // The legend: each color that cells hold, its keys and its share of the
    // cells, in the rules' order; at a zoom whose level holds under half that
    // share, marked, with the zoom where it shows as it is. The rules that no
    // cell holds come last, folded.
    function legendItem(line) {
        const item = document.createElement('li');
        item.appendChild(swatch(line.color));
        item.appendChild(line.keys.length > 0 ? keysList(line.keys) :
            document.createTextNode('no rule has this color (' + line.color + ')'));
        if (line.share) {
            item.appendChild(shareOf(line.share, line.cells));
        }
        return item;
    }
    // A share, and beside it the count of cells it is of.
    function shareOf(share, cells) {
        const text = document.createElement('span');
        text.className = 'tessera-share';
        text.textContent = share;
        const count = document.createElement('span');
        count.className = 'tessera-count';
        count.textContent = cells.toLocaleString('en') + (cells === 1 ? ' cell' : ' cells');
        const both = document.createDocumentFragment();
        both.append(text, count);
        return both;
    }
    // Whether a line of the legend names `query` (part of a key, in any
    // case), or is of the color `query` spells.
    function lineHolds(line, query) {
        if (query === '') {
            return true;
        }
        return line.color === query || line.keys.some(function (key) {
            return key.toLowerCase().includes(query);
        });
    }
    const hiddenMarks = [];
    const searched = [];  // each line of the legend, and its item
    let narrow = function () {};
    let fillLegend = function () {};
    if (picture.rules.length > 0) {
        const legend = new Panel({ position: 'topright', className: 'tessera-legend' }).addTo(map);
        const container = legend.getContainer();
        // A bar that folds the legend away, and a search that narrows it.
        const bar = document.createElement('div');
        bar.className = 'tessera-bar';
        const fold = document.createElement('button');
        fold.type = 'button';
        fold.className = 'tessera-fold';
        const search = document.createElement('input');
        search.type = 'search';
        search.className = 'tessera-search';
        search.placeholder = 'Find a key';
        search.setAttribute('aria-label', 'Find a key');
        const found = document.createElement('div');
        found.className = 'tessera-found';
        bar.append(fold, search);
        // Where the line chosen is: its places, stepped through.
        const where = document.createElement('div');
        where.className = 'tessera-where';
        where.hidden = true;
        const told = document.createElement('span');
        told.className = 'tessera-where-told';
        where.append(button('\u2039', 'The place before', function () { stepPlaces(-1); }),
            told, button('\u203a', 'The next place', function () { stepPlaces(1); }),
            button('\u2715', 'Light no key', function () { choose(chosen.line, chosen.item); }));
        onChosen = function () {
            where.hidden = chosen === null;
            if (chosen === null) {
                return;
            }
            const count = chosen.places.groups.length;
            const side = Math.pow(2, chosen.places.step);
            told.textContent = (chosen.at < 0 ?
                count + (count === 1 ? ' place' : ' places') :
                'place ' + (chosen.at + 1) + ' of ' + count) +
                (side > 1 ? ', in squares of ' + side + ' \u00d7 ' + side + ' cells' : '');
        };
        container.append(bar, found, where);
        // Enter in the search lights the first line it finds.
        search.addEventListener('keydown', function (event) {
            if (event.key !== 'Enter') {
                return;
            }
            const first = searched.find(function (entry) {
                return !entry.item.hidden && entry.line.places;
            });
            if (first && (chosen === null || chosen.line !== first.line)) {
                choose(first.line, first.item);
            }
        });
        function setFolded(folded) {
            container.classList.toggle('tessera-folded', folded);
            fold.textContent = folded ? '\u25b8 Legend' : '\u25be';
            fold.title = folded ? 'Show the legend' : 'Fold the legend away';
            fold.setAttribute('aria-expanded', String(!folded));
        }
        // On a small screen the legend would hide much of the picture: folded
        // at first there.
        setFolded(window.innerWidth < 600 || window.innerHeight < 360);
        fold.addEventListener('click', function () {
            setFolded(!container.classList.contains('tessera-folded'));
        });
        // Narrows the lines to those the search holds.
        narrow = function () {
            const query = search.value.trim().toLowerCase();
            let shown = 0;
            searched.forEach(function (entry) {
                const holds = lineHolds(entry.line, query);
                if (entry.item.hidden === holds) {
                    entry.item.hidden = !holds;
                }
                shown += holds ? 1 : 0;
                // A rule no cell holds, found, is shown: its fold opens.
                const fold = entry.item.closest('details');
                if (holds && query !== '' && fold) {
                    fold.open = true;
                }
            });
            found.textContent = query === '' ? '' :
                shown === 0 ? 'No key holds \u201c' + search.value.trim() + '\u201d' :
                shown + (shown === 1 ? ' line' : ' lines');
        };
        search.addEventListener('input', narrow);
        let filled = [];  // the list and the fold of the legend filled
        // The lines of a picture's legend, or of the frame shown, in place of
        // those before: the search and the line chosen kept.
        fillLegend = function (data) {
            const was = chosen === null ? null : chosen.line.color;
            if (chosen !== null) {
                choose(chosen.line, chosen.item);
            }
            searched.length = 0;
            hiddenMarks.length = 0;
            const list = document.createElement('ul');
            data.held.forEach(function (line) {
                const item = legendItem(line);
                searched.push({ line: line, item: item });
                // A line chosen lights where its cells are.
                item.className = 'tessera-choosable';
                item.tabIndex = 0;
                item.setAttribute('role', 'button');
                item.setAttribute('aria-pressed', 'false');
                item.title = 'Show where its cells are';
                item.addEventListener('click', function () { choose(line, item); });
                item.addEventListener('keydown', function (event) {
                    if (event.key === 'Enter' || event.key === ' ') {
                        event.preventDefault();
                        choose(line, item);
                    }
                });
                const mark = document.createElement('div');
                mark.className = 'tessera-hidden';
                item.appendChild(mark);
                hiddenMarks.push({ mark: mark, showsAt: line.showsAt });
                list.appendChild(item);
                if (line.color === was) {
                    choose(line, item);
                }
            });
            if (data.more) {
                const item = document.createElement('li');
                // Past the colors a count holds, how many more there are is not known.
                let colors = data.more.colors + ' more colors';
                if (!data.more.allCounted) {
                    colors = data.more.colors > 0 ?
                        'more than ' + data.more.colors + ' other colors' :
                        'colors past those counted';
                }
                item.appendChild(document.createTextNode(colors + ' no rule has'));
                item.appendChild(shareOf(data.more.share, data.more.cells));
                list.appendChild(item);
            }
            const parts = [list];
            if (data.unheld.length > 0) {
                const unfolded = document.createElement('details');
                unfolded.className = 'tessera-unheld';
                const title = document.createElement('summary');
                title.textContent = data.unheld.length +
                    (data.unheld.length > 1 ? ' rules no cell holds' : ' rule no cell holds');
                const unheld = document.createElement('ul');
                data.unheld.forEach(function (line) {
                    const item = legendItem(line);
                    searched.push({ line: line, item: item });
                    unheld.appendChild(item);
                });
                unfolded.append(title, unheld);
                parts.push(unfolded);
            }
            filled.forEach(function (part) { part.remove(); });
            container.append.apply(container, parts);
            filled = parts;
            if (search.value.trim() !== '') {
                narrow();
            }
            markHidden();
        };
    }
    function markHidden() {
        const level = levelAt(map.getZoom());
        hiddenMarks.forEach(function (hidden) {
            const shows = hidden.showsAt[level];
            hidden.mark.textContent = shows === level ? '' :
                'hidden by this zoom: shown as it is at zoom ' + shows;
        });
    }
    if (frames === null) {
        fillLegend(picture);
    }
    map.on('zoomend', markHidden);

    // Back to the first view: the whole picture, as large as fits.
    const Home = L.Control.extend({
        onAdd: function () {
            const button = L.DomUtil.create('button', 'tessera-panel tessera-home');
            button.type = 'button';
            button.textContent = '\u2302';
            button.title = 'The whole picture';
            button.setAttribute('aria-label', 'The whole picture');
            L.DomEvent.disableClickPropagation(button);
            L.DomEvent.on(button, 'click', showWhole);
            return button;
        },
    });
    new Home({ position: 'topleft' }).addTo(map);

    const readout = new Panel({ position: 'bottomleft', className: 'tessera-readout' }).addTo(map);
    const place = document.createElement('div');
    const keys = document.createElement('div');
    keys.className = 'tessera-keys';
    const sizes = document.createElement('div');
    sizes.className = 'tessera-scale';
    readout.getContainer().append(place, keys, sizes);
    const size = picture.width + ' \u00d7 ' + picture.height + ' cells';
    place.textContent = size;
    // How many screen pixels a cell is across, or cells a screen pixel.
    function showScale() {
        const across = Math.pow(2, map.getZoom() - NATIVE);
        const shown = function (count) {
            const rounded = Math.round(count * 100) / 100;
            return rounded + ' \u00d7 ' + rounded;
        };
        if (Math.abs(across - 1) < 1e-9) {
            sizes.textContent = 'a cell a screen pixel';
        } else if (across > 1) {
            sizes.textContent = 'a cell ' + shown(across) + ' screen pixels';
        } else {
            sizes.textContent = 'a screen pixel ' + shown(1 / across) + ' cells';
        }
    }
    showScale();
    map.on('zoomend', showScale);

    // What the screen pixel over a cell shows, zoomed out: the color the
    // levels' counted vote gave it, made again from the native cells it
    // stands for (top left, top right, bottom left, bottom right, the first
    // of a tie winning), and how many of them hold that color.
    const shown = document.createElement('div');
    shown.className = 'tessera-shown';
    readout.getContainer().insertBefore(shown, sizes);
    function voteOf(tile, left, top, side, width, height) {
        if (side === 1) {
            return { color: colorIn(tile, left, top), count: 1 };
        }
        const half = side / 2;
        const four = [];
        [[0, 0], [half, 0], [0, half], [half, half]].forEach(function (offset) {
            if (left + offset[0] < width && top + offset[1] < height) {
                four.push(voteOf(tile, left + offset[0], top + offset[1], half, width, height));
            }
        });
        let best = { color: 0, count: 0 };
        four.forEach(function (one) {
            let sum = 0;
            four.forEach(function (other) { sum += other.color === one.color ? other.count : 0; });
            if (sum > best.count) {
                best = { color: one.color, count: sum };
            }
        });
        return best;
    }
    function tellShown(tile, row, column) {
        const level = levelAt(map.getZoom());
        const side = Math.pow(2, NATIVE - level);
        shown.textContent = '';
        if (side === 1 || side > TILE) {
            return;  // a cell a pixel; or more cells than one tile holds
        }
        const tileTop = Math.floor(row / TILE) * TILE;
        const tileLeft = Math.floor(column / TILE) * TILE;
        const width = Math.min(TILE, picture.width - tileLeft);
        const height = Math.min(TILE, picture.height - tileTop);
        const left = column - tileLeft - (column - tileLeft) % side;
        const top = row - tileTop - (row - tileTop) % side;
        const vote = voteOf(tile, left, top, side, width, height);
        let cells = 0;
        let holding = 0;
        for (let y = top; y < Math.min(top + side, height); y++) {
            for (let x = left; x < Math.min(left + side, width); x++) {
                cells++;
                holding += colorIn(tile, x, y) === vote.color ? 1 : 0;
            }
        }
        const color = hex(vote.color);
        shown.append('shown as ', swatch(color), keysText(color),
            ': ' + holding + ' of the ' + cells + ' cells it stands for');
    }

    // The readout follows the pointer; a click (a tap) pins it on a cell,
    // whose address the address bar then holds, ready to copy, and a click
    // on that cell again, or Escape, lets it go.
    let pointed = null;
    function untell() {
        pointed = null;
        place.textContent = size;
        keys.textContent = '';
        shown.textContent = '';
    }
    function tell(row, column) {
        const here = row + '/' + column;
        pointed = here;
        place.textContent = (pinned !== null ? '\ud83d\udccc ' : '') + 'row ' + (row + 1) +
            ', column ' + (column + 1);
        keys.textContent = '';
        shown.textContent = '';
        if (picture.rules.length === 0) {
            return;
        }
        keys.textContent = '\u2026';
        withPixels(Math.floor(row / TILE), Math.floor(column / TILE), function (tile) {
            if (pointed !== here) {
                return;
            }
            const color = hex(colorIn(tile, column % TILE, row % TILE));
            keys.replaceChildren(swatch(color), keysText(color));
            tellShown(tile, row, column);
        });
    }
    function cellAt(latlng) {
        const column = Math.floor(latlng.lng);
        const row = Math.floor(latlng.lat);
        if (column < 0 || row < 0 || column >= picture.width || row >= picture.height) {
            return null;
        }
        return { row: row, column: column };
    }
    function unpin() {
        if (pinned !== null) {
            pinned = null;
            untell();
            addressFromView();
        }
    }
    map.on('mousemove', function (event) {
        if (pinned !== null) {
            return;
        }
        const cell = cellAt(event.latlng);
        if (cell === null) {
            untell();
        } else if (cell.row + '/' + cell.column !== pointed) {
            tell(cell.row, cell.column);
        }
    });
    map.on('mouseout', function () {
        if (pinned === null) {
            untell();
        }
    });
    map.on('click', function (event) {
        const cell = cellAt(event.latlng);
        if (cell === null || (pinned !== null && pinned.row === cell.row &&
            pinned.column === cell.column)) {
            unpin();
            return;
        }
        pinned = cell;
        tell(cell.row, cell.column);
        addressFromView();
    });
    map.on('zoomend', function () {
        if (pinned !== null) {
            tell(pinned.row, pinned.column);
        }
    });
    document.addEventListener('keydown', function (event) {
        if (event.key === 'Escape') {
            unpin();
        }
    });

    // The frames, one shown at a time in the same view: a slider, a step back
    // and forth (the keys , and .), and play at a rate (the space bar); each
    // frame's legend, its own counts and places, read as it is first shown.
    const frameLegends = [];
    const legendCalls = new Map();
    let legendShown = -1;
    window.tesseraFrame = function (frame, data) {
        frameLegends[frame] = data;
        (legendCalls.get(frame) || []).forEach(function (call) { call(); });
        legendCalls.delete(frame);
    };
    function withLegend(frame, call) {
        if (frameLegends[frame] !== undefined) {
            call();
            return;
        }
        if (!legendCalls.has(frame)) {
            legendCalls.set(frame, []);
            const script = document.createElement('script');
            script.src = framePath(frame) + 'legend.js';
            document.head.appendChild(script);
        }
        legendCalls.get(frame).push(call);
    }
    function showLegendOf(frame) {
        if (picture.rules.length === 0) {
            legendShown = frame;
            return;
        }
        withLegend(frame, function () {
            if (shownFrame === frame) {
                fillLegend(frameLegends[frame]);
                legendShown = frame;
            }
        });
    }
    let onFrame = function () {};
    let framesRate = null;
    let playing = false;
    let lastShown = 0;
    function showFrame(frame) {
        if (frames === null || frame === shownFrame) {
            return;
        }
        shownFrame = frame;
        showTilesOf(frame);
        showLegendOf(frame);
        if (pinned !== null) {
            tell(pinned.row, pinned.column);
        } else if (pointed !== null) {
            const [row, column] = pointed.split('/').map(Number);
            tell(row, column);
        }
        addressFromView();
        onFrame();
    }
    if (frames !== null) {
        showLegendOf(shownFrame);
        const Frames = L.Control.extend({
            onAdd: function () {
                const panel = L.DomUtil.create('div', 'tessera-panel tessera-frames');
                L.DomEvent.disableClickPropagation(panel);
                L.DomEvent.disableScrollPropagation(panel);
                const before = button('\u2039', 'The frame before (,)', function () { stepFrames(-1); });
                const play = button('\u25b6', 'Play (space)', function () { setPlaying(!playing); });
                const after = button('\u203a', 'The next frame (.)', function () { stepFrames(1); });
                const slider = document.createElement('input');
                slider.type = 'range';
                slider.min = '1';
                slider.max = String(frames.length);
                slider.className = 'tessera-frame-slider';
                slider.setAttribute('aria-label', 'Frame');
                slider.addEventListener('input', function () {
                    showFrame(Number(slider.value) - 1);
                });
                const rate = document.createElement('select');
                rate.className = 'tessera-rate';
                rate.title = 'Frames a second';
                rate.setAttribute('aria-label', 'Frames a second');
                [1, 2, 5, 10, 25].forEach(function (each) {
                    const choice = document.createElement('option');
                    choice.value = String(each);
                    choice.textContent = each + ' / s';
                    choice.selected = each === 5;
                    rate.appendChild(choice);
                });
                const named = document.createElement('div');
                named.className = 'tessera-frame-name';
                const controls = document.createElement('div');
                controls.className = 'tessera-frame-controls';
                controls.append(before, play, after, slider, rate);
                panel.append(controls, named);
                framesRate = rate;
                onFrame = function () {
                    slider.value = String(shownFrame + 1);
                    play.textContent = playing ? '\u275a\u275a' : '\u25b6';
                    play.title = playing ? 'Pause (space)' : 'Play (space)';
                    named.replaceChildren('frame ' + (shownFrame + 1) + ' of ' + frames.length +
                        ': ', Object.assign(document.createElement('bdi'),
                        { textContent: frames[shownFrame].name }));
                };
                onFrame();
                return panel;
            },
        });
        new Frames({ position: 'bottomright' }).addTo(map);
        document.addEventListener('keydown', function (event) {
            const typing = event.target instanceof HTMLInputElement ||
                event.target instanceof HTMLSelectElement;
            if (typing || event.ctrlKey || event.metaKey || event.altKey) {
                return;
            }
            if (event.key === ',' || event.key === '.') {
                stepFrames(event.key === ',' ? -1 : 1);
            } else if (event.key === ' ') {
                event.preventDefault();
                setPlaying(!playing);
            }
        });
    }
    function stepFrames(by) {
        showFrame((shownFrame + by + frames.length) % frames.length);
    }
    // Playing waits for each frame to be drawn before the next is due: at a
    // rate faster than the tiles come, every frame is still seen.
    function setPlaying(on) {
        playing = on;
        onFrame();
        if (on) {
            lastShown = performance.now();
            window.setTimeout(playOn, 0);
        }
    }
    function playOn() {
        if (!playing) {
            return;
        }
        const interval = 1000 / Number(framesRate.value);
        const now = performance.now();
        if (comingTiles === null && legendShown === shownFrame && now - lastShown >= interval) {
            lastShown = now;
            stepFrames(1);
        }
        window.setTimeout(playOn, Math.max(4, Math.min(interval - (now - lastShown), 50)));
    }

    // For scripts that drive the page: whether every tile in view is drawn,
    // and whether the view is at rest.
    let moving = false;
    map.on('movestart zoomstart', function () { moving = true; });
    map.on('moveend zoomend', function () { moving = false; });
    window.tesseraView = {
        map: map,
        drawn: function () {
            return comingTiles === null && !tiles.isLoading() &&
                (frames === null || legendShown === shownFrame);
        },
        frame: function () { return shownFrame; },
        still: function () { return !moving; },
    };
})();
