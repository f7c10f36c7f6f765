# The code index file decoded by Python's struct, the layout checked (magic, version, the
# sections back to back in their order, the zero tail of the header) and both checksums
# recomputed with python3-xxhash. Prints "ok FILES GRAMS SYMBOLS", then one line per entry of
# the table of files: "path indexed language size". The file's path is the first argument or
# the first line of standard input.
import struct, sys, xxhash
data = open(sys.argv[1] if len(sys.argv) > 1 else sys.stdin.readline().strip(), 'rb').read()
magic, version, files, grams, symbols, built, total = struct.unpack_from('<8sIIIIQQ', data, 0)
assert magic == b'quarneli', magic
assert version == 4
table = [struct.unpack_from('<QQ', data, 40 + 16 * i) for i in range(11)]
at = 256
for s in (0, 1, 2, 3, 4, 5, 8, 9, 6, 7, 10):
    assert table[s][0] == at, (s, table[s], at)
    at += table[s][1]
assert at == len(data), (at, len(data))
assert data[232:256] == bytes(24)
digest = [xxhash.xxh64(data[o:o + n]).intdigest() for o, n in table]
hc = xxhash.xxh64(data[:216] + b''.join(struct.pack('<QQ', s, digest[s]) for s in (0, 1, 6, 7, 10))).intdigest()
cc = xxhash.xxh64(b''.join(struct.pack('<QQ', s, digest[s]) for s in (2, 3, 4, 5, 8, 9))).intdigest()
assert struct.unpack_from('<QQ', data, 216) == (hc, cc)
assert table[0][1] == 24 * files and table[2][1] >= 12 * grams and table[4][1] >= 14 * symbols
paths = data[table[1][0]:table[1][0] + table[1][1]]
print('ok', files, grams, symbols)
for i in range(files):
    off, length, indexed, lang, size, mtime = struct.unpack_from('<IHBBQQ', data, table[0][0] + 24 * i)
    print(paths[off:off + length].decode(), indexed, lang, size)
