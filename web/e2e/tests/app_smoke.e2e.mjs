// The built front end loads as a plain web page and renders without errors.
export const tests = [
  {
    name: 'plain-web page loads without console errors',
    async run(ctx) {
      const { baseUrl } = await ctx.staticServer();
      const page = await ctx.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      await page.goto(`${baseUrl}/index.html`);
      await page.waitForSelector('#root *');
      ctx.harness.assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      await page.context().close();
    },
  },
];
