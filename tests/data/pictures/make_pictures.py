#!/usr/bin/env python3
"""Writes the small pictures the reader tests check, region by region.

Every picture is 16 x 16 pixels in four 8 x 8 quarters, each of one colour
(and alpha) of its own, so that a flipped row order, mirrored columns,
exchanged channels or lost alpha show as the wrong quarter's value. The
JPEG files are coded here too (flat 8 x 8 blocks, every quantiser 1, so the
colours come back exact but for rounding).

Run it from this folder: python3 make_pictures.py
"""
import struct
import zlib

SIZE = 16

# (red, green, blue, alpha) of the top-left, top-right, bottom-left and
# bottom-right quarters.
QUARTERS = [(200, 30, 40, 255), (20, 180, 60, 170), (50, 70, 220, 85), (240, 240, 10, 0)]
# 16-bit samples whose low bytes differ from their high bytes.
QUARTERS16 = [(0xC812, 0x1E34, 0x2856, 0xFFFF), (0x1478, 0xB49A, 0x3CBC, 0xAADE),
              (0x3201, 0x4623, 0xDC45, 0x5567), (0xF089, 0xF0AB, 0x0ACD, 0x0000)]

# Grey and alpha of the two-sample 16-bit TIFF, and the grey of the float one.
GREY_ALPHA16 = [(0xC812, 0xFFFF), (0x1478, 0xAADE), (0x3201, 0x5567), (0xF089, 0x0000)]
GREY_FLOAT = [0.75, 0.25, 1.5, 0.0625]
# Five-bit red, green, blue and the attribute bit of the 16-bit Targa files.
QUARTERS5 = [(25, 4, 5, 1), (2, 22, 7, 0), (6, 9, 27, 0), (30, 30, 1, 1)]


def quarter(x, y):
    return (1 if x >= SIZE // 2 else 0) + (2 if y >= SIZE // 2 else 0)


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


# ---- PNG ----

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(depth, colour, rows, extra=b""):
    head = struct.pack(">IIBBBBB", SIZE, SIZE, depth, colour, 0, 0, 0)
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", head) + extra + png_chunk(b"IDAT", zlib.compress(raw)) +
            png_chunk(b"IEND", b""))


def png_files():
    rgba = [b"".join(bytes(QUARTERS[quarter(x, y)]) for x in range(SIZE)) for y in range(SIZE)]
    write("rgba8.png", png(8, 6, rgba))
    rgba16 = [b"".join(struct.pack(">4H", *QUARTERS16[quarter(x, y)]) for x in range(SIZE)) for y in range(SIZE)]
    write("rgba16.png", png(16, 6, rgba16))
    palette = b"".join(bytes(q[:3]) for q in QUARTERS)
    alpha = bytes(q[3] for q in QUARTERS)
    indexed = [bytes(quarter(x, y) for x in range(SIZE)) for y in range(SIZE)]
    write("palette_alpha.png", png(8, 3, indexed, png_chunk(b"PLTE", palette) + png_chunk(b"tRNS", alpha)))
    # Four bits an index, two pixels a byte, the left one in the high bits;
    # the quarters use indices 1 to 4, index 0 (unused) stays opaque.
    palette4 = b"\0\0\0" + palette
    alpha4 = b"\xff" + alpha
    packed = [bytes(((quarter(x, y) + 1) << 4) | (quarter(x + 1, y) + 1) for x in range(0, SIZE, 2))
              for y in range(SIZE)]
    write("palette4_alpha.png", png(4, 3, packed, png_chunk(b"PLTE", palette4) + png_chunk(b"tRNS", alpha4)))


# ---- TIFF (little-endian, one uncompressed strip) ----

def tiff(pixels, bits, samples, photometric, colormap=None, extra_samples=None, sample_format=None, order="<",
         planes=1):
    """order: "<" little-endian, ">" big-endian; planes: 1 (samples of a
    pixel together) or the number of samples (one strip a sample plane,
    pixels given plane after plane)."""
    header = 8
    entries = []
    extra_data = b""

    def put(tag, kind, values):
        entries.append((tag, kind, values))

    put(256, 3, [SIZE])
    put(257, 3, [SIZE])
    put(258, 3, [bits] * samples)
    put(259, 3, [1])
    put(262, 3, [photometric])
    put(273, 4, [0] * planes)  # filled below
    put(277, 3, [samples])
    put(278, 3, [SIZE])
    put(279, 4, [len(pixels) // planes] * planes)
    put(284, 3, [1 if planes == 1 else 2])
    if colormap is not None:
        put(320, 3, colormap)
    if extra_samples is not None:
        put(338, 3, [extra_samples])
    if sample_format is not None:
        put(339, 3, [sample_format] * samples)
    count = len(entries)
    ifd_size = 2 + 12 * count + 4
    data_start = header + ifd_size
    # Values longer than four bytes follow the directory, then the pixels.
    blobs = []
    offset = data_start
    for tag, kind, values in entries:
        size = (2 if kind == 3 else 4) * len(values)
        if size > 4:
            blobs.append(offset)
            offset += size + (size & 1)
        else:
            blobs.append(None)
    pixel_offset = offset
    out = (b"II*\0" if order == "<" else b"MM\0*") + struct.pack(order + "I", header) + struct.pack(order + "H", count)
    tail = b""
    for (tag, kind, values), blob in zip(entries, blobs):
        if tag == 273:
            values = [pixel_offset + i * len(pixels) // planes for i in range(planes)]
        fmt = order + "%d%s" % (len(values), "H" if kind == 3 else "I")
        packed = struct.pack(fmt, *values)
        if blob is None:
            out += struct.pack(order + "HHI", tag, kind, len(values)) + packed.ljust(4, b"\0")
        else:
            out += struct.pack(order + "HHII", tag, kind, len(values), blob)
            tail += packed + (b"\0" if len(packed) & 1 else b"")
    out += struct.pack(order + "I", 0) + tail
    assert len(out) == pixel_offset
    return out + pixels + extra_data


def tiff_files():
    rgba = b"".join(bytes(QUARTERS[quarter(x, y)]) for y in range(SIZE) for x in range(SIZE))
    # Extra sample 2: alpha not multiplied into the colour.
    write("rgba8.tif", tiff(rgba, 8, 4, 2, extra_samples=2))
    rgba16 = b"".join(struct.pack("<4H", *QUARTERS16[quarter(x, y)]) for y in range(SIZE) for x in range(SIZE))
    write("rgba16.tif", tiff(rgba16, 16, 4, 2, extra_samples=2))
    # A colour map of 256 entries: all reds, then greens, then blues, 16 bits each.
    colormap = []
    for channel in range(3):
        colormap += [QUARTERS[i][channel] * 257 if i < 4 else 0 for i in range(256)]
    indexed = bytes(quarter(x, y) for y in range(SIZE) for x in range(SIZE))
    write("palette.tif", tiff(indexed, 8, 1, 3, colormap=colormap))
    # Grey (black is zero) with unassociated alpha, 16 bits a sample; the
    # same big-endian, in two sample planes, with white as zero (the grey
    # stored inverted), and with the second sample not said to be alpha.
    def grey_alpha(order, pick=None):
        return b"".join(struct.pack(order + ("2H" if pick is None else "H"),
                                    *(GREY_ALPHA16[quarter(x, y)] if pick is None else
                                      (GREY_ALPHA16[quarter(x, y)][pick],)))
                        for y in range(SIZE) for x in range(SIZE))
    write("grey_alpha16.tif", tiff(grey_alpha("<"), 16, 2, 1, extra_samples=2))
    write("grey_alpha16_big.tif", tiff(grey_alpha(">"), 16, 2, 1, extra_samples=2, order=">"))
    write("grey_alpha16_planes.tif", tiff(grey_alpha("<", 0) + grey_alpha("<", 1), 16, 2, 1, extra_samples=2,
                                          planes=2))
    inverted = b"".join(struct.pack("<2H", 0xFFFF - GREY_ALPHA16[quarter(x, y)][0], GREY_ALPHA16[quarter(x, y)][1])
                        for y in range(SIZE) for x in range(SIZE))
    write("white_alpha16.tif", tiff(inverted, 16, 2, 0, extra_samples=1))
    write("grey_extra16.tif", tiff(grey_alpha("<"), 16, 2, 1, extra_samples=0))
    # One 32-bit float sample a pixel (sample format 3), one value above 1.
    grey_float = b"".join(struct.pack("<f", GREY_FLOAT[quarter(x, y)]) for y in range(SIZE) for x in range(SIZE))
    write("grey_float.tif", tiff(grey_float, 32, 1, 1, sample_format=3))


# ---- BMP ----

def bmp(top_down):
    row_bytes = SIZE * 3  # 48, already a multiple of four
    rows = []
    for y in range(SIZE):
        rows.append(b"".join(bytes((QUARTERS[quarter(x, y)][2], QUARTERS[quarter(x, y)][1],
                                    QUARTERS[quarter(x, y)][0])) for x in range(SIZE)))
    if not top_down:
        rows.reverse()
    pixels = b"".join(rows)
    height = -SIZE if top_down else SIZE
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    head = b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    assert row_bytes * SIZE == len(pixels)
    return head + info + pixels


# ---- TGA ----

def tga_body(pixel, rle, descriptor_origin):
    """The pixels of every row in the order descriptor_origin gives (bits 4,
    right, and 5, top), pixel(x, y) the bytes of one; with rle, one run per
    quarter's half row: the first quarter's half row as a raw packet of 8,
    the second as a run packet of 8 equal pixels, to have both kinds."""
    right = descriptor_origin & 0x10
    top = descriptor_origin & 0x20
    rows = []
    for y in range(SIZE):
        row = [pixel(x, y) for x in range(SIZE)]
        if right:
            row.reverse()
        rows.append(row)
    if not top:
        rows.reverse()
    body = b""
    for row in rows:
        if not rle:
            body += b"".join(row)
            continue
        body += bytes((0x07,)) + b"".join(row[:8])
        body += bytes((0x80 | 0x07,)) + row[8]
    return body


def tga(rle, descriptor_origin):
    """32-bit true colour; descriptor_origin is bits 4 (right) and 5 (top)."""
    def pixel(x, y):
        r, g, b, a = QUARTERS[quarter(x, y)]
        return bytes((b, g, r, a))
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 10 if rle else 2, 0, 0, 0, 0, 0, SIZE, SIZE, 32,
                         0x08 | descriptor_origin)
    return header + tga_body(pixel, rle, descriptor_origin)


def tga16(rle, descriptor_origin, alpha_bits):
    """5-5-5 words with the attribute bit on top; alpha_bits is what the
    descriptor says of it (1: it is alpha, 0: it means nothing)."""
    def pixel(x, y):
        r, g, b, a = QUARTERS5[quarter(x, y)]
        return struct.pack("<H", a << 15 | r << 10 | g << 5 | b)
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 10 if rle else 2, 0, 0, 0, 0, 0, SIZE, SIZE, 16,
                         alpha_bits | descriptor_origin)
    return header + tga_body(pixel, rle, descriptor_origin)


# ---- JPEG (baseline, flat blocks) ----

def jpeg(components, blocks, adobe):
    """components: 1 (grey) or 4 (CMYK, stored inverted as such files are);
    blocks[by][bx] is the tuple of one sample per component of that block."""
    def marker(code, data):
        return struct.pack(">BBH", 0xFF, code, len(data) + 2) + data

    out = b"\xff\xd8"
    if adobe:
        # Version 100, no flags, transform 0: the samples are not converted.
        out += marker(0xEE, b"Adobe" + struct.pack(">HHHB", 100, 0, 0, 0))
    out += marker(0xDB, b"\x00" + bytes([1] * 64))
    height_blocks, width_blocks = len(blocks), len(blocks[0])
    frame = struct.pack(">BHHB", 8, height_blocks * 8, width_blocks * 8, components)
    for c in range(components):
        frame += bytes((c + 1, 0x11, 0))
    out += marker(0xC0, frame)
    # DC table: categories 0 to 11, every code four bits long.
    dc_counts = [0, 0, 0, 12] + [0] * 12
    out += marker(0xC4, b"\x00" + bytes(dc_counts) + bytes(range(12)))
    # AC table: only the end of block, one bit.
    ac_counts = [1] + [0] * 15
    out += marker(0xC4, b"\x10" + bytes(ac_counts) + b"\x00")
    scan = bytes((components,))
    for c in range(components):
        scan += bytes((c + 1, 0x00))
    out += marker(0xDA, scan + b"\x00\x3f\x00")

    bits = []

    def put(value, length):
        for i in range(length - 1, -1, -1):
            bits.append((value >> i) & 1)

    previous = [0] * components
    for by in range(height_blocks):
        for bx in range(width_blocks):
            for c in range(components):
                dc = 8 * (blocks[by][bx][c] - 128)
                diff = dc - previous[c]
                previous[c] = dc
                category = abs(diff).bit_length()
                put(category, 4)
                if category:
                    put(diff if diff > 0 else diff + (1 << category) - 1, category)
                put(0, 1)  # end of block
    while len(bits) % 8:
        bits.append(1)
    data = bytearray()
    for i in range(0, len(bits), 8):
        byte = int("".join(map(str, bits[i:i + 8])), 2)
        data.append(byte)
        if byte == 0xFF:
            data.append(0)
    return out + bytes(data) + b"\xff\xd9"


def jpeg_files():
    grey = [[(60,), (200,)], [(120,), (250,)]]
    write("grey.jpg", jpeg(1, grey, adobe=False))
    # Cyan, magenta / yellow, black as ink amounts, stored inverted
    # (255 is no ink), as CMYK files are written.
    inks = [[(255, 0, 0, 0), (0, 255, 0, 0)], [(0, 0, 255, 0), (0, 0, 0, 255)]]
    inverted = [[tuple(255 - v for v in block) for block in row] for row in inks]
    write("cmyk.jpg", jpeg(4, inverted, adobe=True))


# ---- GIF ----

def gif(table, indices, transparent, bits):
    """indices: SIZE x SIZE colour indices, rows top first; table: 2 ** bits
    colours; transparent: the index that is see-through."""
    out = b"GIF89a" + struct.pack("<HHBBB", SIZE, SIZE, 0x80 | (bits - 1), 0, 0)
    out += b"".join(bytes(c) for c in table)
    out += b"\x21\xf9\x04\x01\x00\x00" + bytes((transparent,)) + b"\x00"
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, SIZE, SIZE, 0)
    minimum = max(bits, 2)
    clear, end = 1 << minimum, (1 << minimum) + 1
    width = minimum + 1
    # Every code a literal, and a clear code before the table would need a
    # wider code, so that the code width never changes.
    room = (1 << width) - (end + 1)
    codes = []
    for i, index in enumerate(indices):
        if i % room == 0:
            codes.append(clear)
        codes.append(index)
    codes.append(end)
    value, count, data = 0, 0, bytearray()
    for code in codes:
        value |= code << count
        count += width
        while count >= 8:
            data.append(value & 0xFF)
            value >>= 8
            count -= 8
    if count:
        data.append(value & 0xFF)
    out += bytes((minimum,))
    for i in range(0, len(data), 255):
        block = data[i:i + 255]
        out += bytes((len(block),)) + bytes(block)
    return out + b"\x00\x3b"


def gif_files():
    # Sixteen colours (four bits an index), the bottom-right quarter see-through.
    table = [q[:3] for q in QUARTERS] + [(0, 0, 0)] * 12
    indices = [quarter(x, y) for y in range(SIZE) for x in range(SIZE)]
    write("sixteen_colours.gif", gif(table, indices, 3, 4))
    # Two colours (one bit an index): the left half opaque, the right half
    # see-through.
    table = [QUARTERS[1][:3], QUARTERS[0][:3]]
    indices = [1 if x < SIZE // 2 else 0 for y in range(SIZE) for x in range(SIZE)]
    write("two_colours.gif", gif(table, indices, 0, 1))


def main():
    png_files()
    tiff_files()
    write("bottom_up.bmp", bmp(top_down=False))
    write("top_down.bmp", bmp(top_down=True))
    write("bottom_left.tga", tga(rle=False, descriptor_origin=0x00))
    write("top_left_rle.tga", tga(rle=True, descriptor_origin=0x20))
    write("top_right_rle.tga", tga(rle=True, descriptor_origin=0x30))
    write("bottom_right.tga", tga(rle=False, descriptor_origin=0x10))
    write("alpha_bit.tga", tga16(rle=False, descriptor_origin=0x00, alpha_bits=1))
    write("alpha_bit_top_rle.tga", tga16(rle=True, descriptor_origin=0x20, alpha_bits=1))
    write("alpha_bit_right_rle.tga", tga16(rle=True, descriptor_origin=0x10, alpha_bits=1))
    write("attribute_bit.tga", tga16(rle=False, descriptor_origin=0x00, alpha_bits=0))
    jpeg_files()
    gif_files()


if __name__ == "__main__":
    main()
