// SHA-256 compression for the page's workers, built to WebAssembly by
// web/scripts/buildSha256Wasm.mjs (clang --target=wasm32, no C library). The module owns no
// buffers: the caller lays states, messages and outputs out in the exported memory and passes
// their offsets, so large inputs are written there once and hashed where they lie.
#include <wasm_simd128.h>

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


// Four messages side by side, one in each lane: the same rounds on vectors of four words.
#define VROR(x, n) wasm_v128_or(wasm_u32x4_shr(x, n), wasm_i32x4_shl(x, 32 - (n)))
#define VS0(x) wasm_v128_xor(wasm_v128_xor(VROR(x, 2), VROR(x, 13)), VROR(x, 22))
#define VS1(x) wasm_v128_xor(wasm_v128_xor(VROR(x, 6), VROR(x, 11)), VROR(x, 25))
#define Vs0(x) wasm_v128_xor(wasm_v128_xor(VROR(x, 7), VROR(x, 18)), wasm_u32x4_shr(x, 3))
#define Vs1(x) wasm_v128_xor(wasm_v128_xor(VROR(x, 17), VROR(x, 19)), wasm_u32x4_shr(x, 10))
#define VCH(x, y, z) wasm_v128_xor(z, wasm_v128_and(x, wasm_v128_xor(y, z)))
#define VMAJ(x, y, z) wasm_v128_or(wasm_v128_and(x, y), wasm_v128_and(z, wasm_v128_or(x, y)))
#define VADD wasm_i32x4_add

#define VROUND(a, b, c, d, e, f, g, h, i)                                              \
  do {                                                                                 \
    v128_t t1 = VADD(VADD(h, VS1(e)), VADD(VCH(e, f, g), VADD(wasm_i32x4_splat(K[i]), W[(i) & 15]))); \
    v128_t t2 = VADD(VS0(a), VMAJ(a, b, c));                                           \
    d = VADD(d, t1);                                                                   \
    h = VADD(t1, t2);                                                                  \
  } while (0)

#define VEIGHT(i)                            \
  VROUND(a, b, c, d, e, f, g, h, (i) + 0);   \
  VROUND(h, a, b, c, d, e, f, g, (i) + 1);   \
  VROUND(g, h, a, b, c, d, e, f, (i) + 2);   \
  VROUND(f, g, h, a, b, c, d, e, (i) + 3);   \
  VROUND(e, f, g, h, a, b, c, d, (i) + 4);   \
  VROUND(d, e, f, g, h, a, b, c, (i) + 5);   \
  VROUND(c, d, e, f, g, h, a, b, (i) + 6);   \
  VROUND(b, c, d, e, f, g, h, a, (i) + 7)

#define VEXPAND(j) (W[(j) & 15] = VADD(VADD(W[(j) & 15], Vs1(W[((j) + 14) & 15])), VADD(W[((j) + 9) & 15], Vs0(W[((j) + 1) & 15]))))
#define VEXPAND16() \
  VEXPAND(0); VEXPAND(1); VEXPAND(2); VEXPAND(3); VEXPAND(4); VEXPAND(5); VEXPAND(6); VEXPAND(7); \
  VEXPAND(8); VEXPAND(9); VEXPAND(10); VEXPAND(11); VEXPAND(12); VEXPAND(13); VEXPAND(14); VEXPAND(15)

// Big-endian words of four blocks, word t of block j in lane j of W[t].
static inline void load4(v128_t *W, const u8 *p0, const u8 *p1, const u8 *p2, const u8 *p3) {
  for (int t = 0; t < 16; t += 4) {
    v128_t r0 = wasm_i8x16_swizzle(wasm_v128_load(p0 + 4 * t), wasm_i8x16_const(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    v128_t r1 = wasm_i8x16_swizzle(wasm_v128_load(p1 + 4 * t), wasm_i8x16_const(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    v128_t r2 = wasm_i8x16_swizzle(wasm_v128_load(p2 + 4 * t), wasm_i8x16_const(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    v128_t r3 = wasm_i8x16_swizzle(wasm_v128_load(p3 + 4 * t), wasm_i8x16_const(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    v128_t t0 = wasm_i32x4_shuffle(r0, r1, 0, 4, 1, 5);
    v128_t t1 = wasm_i32x4_shuffle(r0, r1, 2, 6, 3, 7);
    v128_t t2 = wasm_i32x4_shuffle(r2, r3, 0, 4, 1, 5);
    v128_t t3 = wasm_i32x4_shuffle(r2, r3, 2, 6, 3, 7);
    W[t + 0] = wasm_i32x4_shuffle(t0, t2, 0, 1, 4, 5);
    W[t + 1] = wasm_i32x4_shuffle(t0, t2, 2, 3, 6, 7);
    W[t + 2] = wasm_i32x4_shuffle(t1, t3, 0, 1, 4, 5);
    W[t + 3] = wasm_i32x4_shuffle(t1, t3, 2, 3, 6, 7);
  }
}

static inline void compress4(v128_t *state, const u8 *p0, const u8 *p1, const u8 *p2, const u8 *p3) {
  v128_t W[16];
  load4(W, p0, p1, p2, p3);
  v128_t a = state[0], b = state[1], c = state[2], d = state[3];
  v128_t e = state[4], f = state[5], g = state[6], h = state[7];
  VEIGHT(0);
  VEIGHT(8);
  VEXPAND16();
  VEIGHT(16);
  VEIGHT(24);
  VEXPAND16();
  VEIGHT(32);
  VEIGHT(40);
  VEXPAND16();
  VEIGHT(48);
  VEIGHT(56);
  state[0] = VADD(state[0], a); state[1] = VADD(state[1], b); state[2] = VADD(state[2], c); state[3] = VADD(state[3], d);
  state[4] = VADD(state[4], e); state[5] = VADD(state[5], f); state[6] = VADD(state[6], g); state[7] = VADD(state[7], h);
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
    // Four at a time where four in a row have the same number of blocks.
    if (i + 4 <= count && lengths[i] == lengths[i + 1] && lengths[i] == lengths[i + 2] && lengths[i] == lengths[i + 3]) {
      const u8 *m = messages + stride * i;
      v128_t v[8];
      for (int k = 0; k < 8; k++) v[k] = wasm_i32x4_splat(midstate[k]);
      for (u32 b = 0; b < lengths[i]; b++) compress4(v, m + 64 * b, m + stride + 64 * b, m + 2 * stride + 64 * b, m + 3 * stride + 64 * b);
      u8 *o = out + 32 * i;
      for (int k = 0; k < 8; k++) {
        v128_t x = wasm_i8x16_swizzle(v[k], wasm_i8x16_const(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
        *(u32 *)(o + 4 * k) = wasm_i32x4_extract_lane(x, 0);
        *(u32 *)(o + 32 + 4 * k) = wasm_i32x4_extract_lane(x, 1);
        *(u32 *)(o + 64 + 4 * k) = wasm_i32x4_extract_lane(x, 2);
        *(u32 *)(o + 96 + 4 * k) = wasm_i32x4_extract_lane(x, 3);
      }
      i += 3;
      continue;
    }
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
