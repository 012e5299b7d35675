// The page of one picture: its tiles on a Leaflet map whose units are cells,
// the view in the address, and what lies under the pointer.
(function () {
    'use strict';
    const picture = window.tesseraPicture;
    const TILE = picture.tileSize;
    const NATIVE = picture.nativeZoom;
    document.title = picture.title + ' \u2014 tessera-view';

    // The size in pixels of each level of the pyramid: halved, rounded up.
    const levels = [];
    for (let z = NATIVE, w = picture.width, h = picture.height; z >= 0; z--) {
        levels[z] = { width: w, height: h };
        w = Math.ceil(w / 2);
        h = Math.ceil(h / 2);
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
        maxBounds: whole.pad(0.5),
        maxBoundsViscosity: 0.8,
    });

    // Tiles of the last row and column are padded to full size: only their
    // picture is shown, so the padding never passes for cells.
    const Tiles = L.GridLayer.extend({
        createTile: function (coords, done) {
            const tile = document.createElement('div');
            const image = document.createElement('img');
            image.alt = '';
            image.onload = function () { done(null, tile); };
            image.onerror = function () { done(new Error('no tile ' + image.src), tile); };
            const level = levels[coords.z];
            const shownWidth = Math.min(TILE, level.width - coords.x * TILE);
            const shownHeight = Math.min(TILE, level.height - coords.y * TILE);
            if (shownWidth < TILE || shownHeight < TILE) {
                const clip = document.createElement('div');
                clip.className = 'tessera-clip';
                clip.style.width = (100 * shownWidth / TILE) + '%';
                clip.style.height = (100 * shownHeight / TILE) + '%';
                image.style.width = (100 * TILE / shownWidth) + '%';
                image.style.height = (100 * TILE / shownHeight) + '%';
                clip.appendChild(image);
                tile.appendChild(clip);
            } else {
                tile.appendChild(image);
            }
            image.src = 'tiles/' + coords.z + '/' + coords.y + '/' + coords.x + '.png';
            return tile;
        },
    });
    const tiles = new Tiles({
        tileSize: TILE,
        maxNativeZoom: NATIVE,
        bounds: whole,
        className: 'tessera-tile',
        noWrap: true,
    }).addTo(map);

    // The address holds #zoom/column/row, columns and rows counted from 1, of
    // the cell at the view's centre.
    function viewFromAddress() {
        const parts = window.location.hash.slice(1).split('/').map(Number);
        // A view of a cell of the picture, else none: the whole picture.
        if (parts.length !== 3 || !parts.every(Number.isInteger) || parts[1] < 1 ||
            parts[1] > picture.width || parts[2] < 1 || parts[2] > picture.height) {
            return false;
        }
        const zoom = Math.min(Math.max(parts[0], map.getMinZoom()), map.getMaxZoom());
        map.setView([parts[2] - 0.5, parts[1] - 0.5], zoom, { animate: false });
        return true;
    }
    function addressFromView() {
        const centre = map.getCenter();
        const hash = '#' + map.getZoom() + '/' + (Math.floor(centre.lng) + 1) + '/' +
            (Math.floor(centre.lat) + 1);
        if (hash !== window.location.hash) {
            window.history.replaceState(null, '', hash);
        }
    }
    if (!viewFromAddress()) {
        map.fitBounds(whole, { animate: false });
    }
    addressFromView();  // from the first view on, the address can be sent
    map.on('moveend', addressFromView);
    window.addEventListener('hashchange', function () {
        if (!viewFromAddress()) {
            map.fitBounds(whole, { animate: false });
        }
    });

    // The native tiles' pixels, for the key under the pointer. A page opened
    // from the file system may not read back the pixels of its own images, so
    // each tile comes a second time as a script that hands over its PNG.
    const pixels = new Map();
    const waiting = new Map();
    window.tesseraTile = function (row, column, dataUrl) {
        const name = row + '/' + column;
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
    };
    function withPixels(row, column, call) {
        const name = row + '/' + column;
        if (pixels.has(name)) {
            call(pixels.get(name));
            return;
        }
        if (!waiting.has(name)) {
            waiting.set(name, []);
            const script = document.createElement('script');
            script.src = 'tiles/' + NATIVE + '/' + name + '.js';
            document.head.appendChild(script);
        }
        waiting.get(name).push(function () { call(pixels.get(name)); });
    }

    function hex(red, green, blue) {
        return '#' + [red, green, blue].map(function (v) {
            return v.toString(16).padStart(2, '0');
        }).join('');
    }
    function swatch(color) {
        const box = document.createElement('span');
        box.className = 'tessera-swatch';
        box.style.background = color;
        return box;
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
        if (!keys) {
            return 'no rule has this color (' + color + ')';
        }
        const shown = keys.slice(0, 10).join(', ');
        return (keys.length > 1 ? 'keys ' : 'key ') + shown +
            (keys.length > 10 ? ' and ' + (keys.length - 10) + ' more' : '');
    }

    const Panel = L.Control.extend({
        onAdd: function () {
            const panel = L.DomUtil.create('div', 'tessera-panel ' + this.options.className);
            L.DomEvent.disableClickPropagation(panel);
            L.DomEvent.disableScrollPropagation(panel);
            return panel;
        },
    });
    if (picture.rules.length > 0) {
        const legend = new Panel({ position: 'topright', className: 'tessera-legend' }).addTo(map);
        const list = document.createElement('ul');
        picture.rules.forEach(function (rule) {
            const item = document.createElement('li');
            item.appendChild(swatch(rule.color));
            item.appendChild(document.createTextNode(rule.key));
            list.appendChild(item);
        });
        legend.getContainer().appendChild(list);
    }
    const readout = new Panel({ position: 'bottomleft', className: 'tessera-readout' }).addTo(map);
    const place = document.createElement('div');
    const keys = document.createElement('div');
    keys.className = 'tessera-keys';
    readout.getContainer().append(place, keys);
    const size = picture.width + ' \u00d7 ' + picture.height + ' cells';
    place.textContent = size;

    let pointed = null;
    map.on('mousemove', function (event) {
        const column = Math.floor(event.latlng.lng);
        const row = Math.floor(event.latlng.lat);
        if (column < 0 || row < 0 || column >= picture.width || row >= picture.height) {
            pointed = null;
            place.textContent = size;
            keys.textContent = '';
            return;
        }
        const here = row + '/' + column;
        if (here === pointed) {
            return;
        }
        pointed = here;
        place.textContent = 'row ' + (row + 1) + ', column ' + (column + 1);
        keys.textContent = '';
        if (picture.rules.length === 0) {
            return;
        }
        keys.textContent = '\u2026';
        withPixels(Math.floor(row / TILE), Math.floor(column / TILE), function (tile) {
            if (pointed !== here) {
                return;
            }
            const at = 4 * ((row % TILE) * tile.width + (column % TILE));
            const color = hex(tile.data[at], tile.data[at + 1], tile.data[at + 2]);
            keys.replaceChildren(swatch(color), document.createTextNode(keysText(color)));
        });
    });
    map.on('mouseout', function () {
        pointed = null;
        place.textContent = size;
        keys.textContent = '';
    });

    // For scripts that drive the page: whether every tile in view is drawn.
    window.tesseraView = {
        map: map,
        drawn: function () { return !tiles.isLoading(); },
    };
})();
