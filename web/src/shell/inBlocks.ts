// Long loops over every row run as a function called once per block of rows. A browser's engine
// fully compiles a function it calls again and again, while a single loop over a million rows can
// stay in a lesser tier for most of its run (in the page's engine a 700,000-row digest took twice
// as long written as one loop).

/** Rows per block. */
export const BLOCK_ROWS = 2048;

/** Calls `rows(from, to)` for consecutive blocks covering 0 … count - 1, in order. */
export function inBlocks(
  count: number,
  rows: (from: number, to: number) => void,
): void {
  for (let from = 0; from < count; from += BLOCK_ROWS)
    rows(from, Math.min(count, from + BLOCK_ROWS));
}
