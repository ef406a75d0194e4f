import { defineConfig } from 'vite';
import ownUserOnly from './own-user-only.js';

// A running quillory-devserver answers /invoke during `npm run dev`:
//   QUILLORY_DEVSERVER=http://127.0.0.1:8787 npm run dev
const devserver = process.env.QUILLORY_DEVSERVER || 'http://127.0.0.1:8787';

// The dev server refuses requests from any page but its own. The pages this
// server serves are that interface, so their Origin is sent on as the dev
// server's; any other page's Origin goes on as it is, and is refused there.
// (Vite has already refused a Host that is not this machine's.)
const fromOwnPage = (req) => req.headers.origin === `http://${req.headers.host}`;

export default defineConfig({
  // Only the user who started it gets an answer, as from the dev server.
  plugins: [ownUserOnly()],
  // Classic JSX calls (h(type, props, ...children)) are shorter than the
  // automatic runtime's, which counts against the interface's size budget.
  esbuild: { jsxFactory: 'h', jsxFragment: 'Fragment', jsxInject: "import { h, Fragment } from 'preact'" },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    // The document's policy allows no inline script: keep Vite from adding its
    // preload helper polyfill, and keep the style sheet a file of its own.
    modulePreload: false,
    assetsInlineLimit: 0,
    target: 'es2020',
    // Terser, and the catalogues' keys ($monthly, see src/i18n.js) shortened
    // to a letter or two: the interface carries two catalogues within its
    // size budget.
    minify: 'terser',
    terserOptions: {
      ecma: 2020,
      module: true,
      compress: { passes: 2 },
      mangle: { properties: { regex: /^\$[A-Za-z]/ } },
    },
  },
  server: {
    proxy: {
      '/invoke': {
        target: devserver,
        // The dev server also refuses a Host that is not its own.
        changeOrigin: true,
        configure(proxy) {
          proxy.on('proxyReq', (proxyReq, req) => {
            if (fromOwnPage(req)) proxyReq.setHeader('origin', devserver);
          });
        },
      },
    },
    fs: { allow: ['.', '../tests/ui'] },
  },
  resolve: {
    // The tests live in ../tests/ui; their bare imports resolve from here.
    dedupe: ['preact', '@testing-library/preact'],
  },
  test: {
    dir: '../tests/ui',
    include: ['**/*.test.{js,jsx}'],
    environment: 'jsdom',
    setupFiles: ['../tests/ui/setup.js'],
  },
});
