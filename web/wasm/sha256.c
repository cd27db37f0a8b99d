// SHA-256 compression for the page's workers, built to WebAssembly by
// web/scripts/buildSha256Wasm.mjs (clang --target=wasm32, no C library). The module owns no
// buffers: the caller lays states, messages and outputs out in the exported memory and passes
// their offsets, so large inputs are written there once and hashed where they lie.
typedef unsigned int u32;
typedef unsigned char u8;

static const u32 K[64] = {
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

#define ROR(x, n) (((x) >> (n)) | ((x) << (32 - (n))))
#define S0(x) (ROR(x, 2) ^ ROR(x, 13) ^ ROR(x, 22))
#define S1(x) (ROR(x, 6) ^ ROR(x, 11) ^ ROR(x, 25))
#define s0(x) (ROR(x, 7) ^ ROR(x, 18) ^ ((x) >> 3))
#define s1(x) (ROR(x, 17) ^ ROR(x, 19) ^ ((x) >> 10))
#define CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))

static inline u32 load_be(const u8 *p) {
  u32 v = *(const u32 *)p; // wasm loads are little-endian and may be unaligned
  return __builtin_bswap32(v);
}

// One round with the letters rotated by naming, so no registers are shuffled.
#define ROUND(a, b, c, d, e, f, g, h, k, w)                 \
  do {                                                      \
    u32 t1 = h + S1(e) + CH(e, f, g) + (k) + (w);           \
    u32 t2 = S0(a) + MAJ(a, b, c);                          \
    d += t1;                                                \
    h = t1 + t2;                                            \
  } while (0)

#define EIGHT(i, W)                                                   \
  ROUND(a, b, c, d, e, f, g, h, K[(i) + 0], W[((i) + 0) & 15]);       \
  ROUND(h, a, b, c, d, e, f, g, K[(i) + 1], W[((i) + 1) & 15]);       \
  ROUND(g, h, a, b, c, d, e, f, K[(i) + 2], W[((i) + 2) & 15]);       \
  ROUND(f, g, h, a, b, c, d, e, K[(i) + 3], W[((i) + 3) & 15]);       \
  ROUND(e, f, g, h, a, b, c, d, K[(i) + 4], W[((i) + 4) & 15]);       \
  ROUND(d, e, f, g, h, a, b, c, K[(i) + 5], W[((i) + 5) & 15]);       \
  ROUND(c, d, e, f, g, h, a, b, K[(i) + 6], W[((i) + 6) & 15]);       \
  ROUND(b, c, d, e, f, g, h, a, K[(i) + 7], W[((i) + 7) & 15])

#define EXPAND(W, j) (W[(j) & 15] += s1(W[((j) + 14) & 15]) + W[((j) + 9) & 15] + s0(W[((j) + 1) & 15]))

#define EXPAND16(W) \
  EXPAND(W, 0); EXPAND(W, 1); EXPAND(W, 2); EXPAND(W, 3); EXPAND(W, 4); EXPAND(W, 5); EXPAND(W, 6); EXPAND(W, 7); \
  EXPAND(W, 8); EXPAND(W, 9); EXPAND(W, 10); EXPAND(W, 11); EXPAND(W, 12); EXPAND(W, 13); EXPAND(W, 14); EXPAND(W, 15)

static inline void compress(u32 *state, const u8 *p) {
  u32 W[16];
  for (int i = 0; i < 16; i++) W[i] = load_be(p + 4 * i);
  u32 a = state[0], b = state[1], c = state[2], d = state[3];
  u32 e = state[4], f = state[5], g = state[6], h = state[7];
  EIGHT(0, W);
  EIGHT(8, W);
  EXPAND16(W);
  EIGHT(16, W);
  EIGHT(24, W);
  EXPAND16(W);
  EIGHT(32, W);
  EIGHT(40, W);
  EXPAND16(W);
  EIGHT(48, W);
  EIGHT(56, W);
  state[0] += a; state[1] += b; state[2] += c; state[3] += d;
  state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}

// Compresses `blocks` whole 64-byte blocks at `data` into the eight words at `state`.
__attribute__((export_name("blocks")))
void blocks(u32 *state, const u8 *data, u32 count) {
  u32 s[8];
  for (int k = 0; k < 8; k++) s[k] = state[k];
  for (u32 i = 0; i < count; i++) compress(s, data + 64 * i);
  for (int k = 0; k < 8; k++) state[k] = s[k];
}

// Many short messages that share a compressed prefix: message i lies at messages + i * stride,
// already padded, in lengths[i] blocks, and is compressed from the eight words at `midstate`;
// its digest's 32 bytes go to out + 32 * i. Consecutive messages of more than one block whose
// first blocks are the same (row numbers that differ only in later digits) compress it once.
__attribute__((export_name("many")))
void many(const u32 *midstate, const u8 *messages, u32 stride, const u8 *lengths, u32 count, u8 *out) {
  u32 first[8];
  const u8 *firstBlock = 0;
  for (u32 i = 0; i < count; i++) {
    const u8 *m = messages + stride * i;
    u32 n = lengths[i];
    u32 s[8];
    u32 b = 0;
    if (n > 1) {
      int same = firstBlock != 0;
      if (same) {
        const unsigned long long *x = (const unsigned long long *)m;
        const unsigned long long *y = (const unsigned long long *)firstBlock;
        for (int k = 0; k < 8; k++) if (x[k] != y[k]) { same = 0; break; }
      }
      if (!same) {
        for (int k = 0; k < 8; k++) first[k] = midstate[k];
        compress(first, m);
        firstBlock = m;
      }
      for (int k = 0; k < 8; k++) s[k] = first[k];
      b = 1;
    } else {
      for (int k = 0; k < 8; k++) s[k] = midstate[k];
    }
    for (; b < n; b++) compress(s, m + 64 * b);
    u32 *o = (u32 *)(out + 32 * i);
    for (int k = 0; k < 8; k++) o[k] = __builtin_bswap32(s[k]);
  }
}
