import { defineConfig } from 'vite';

// A running quillory-devserver answers /invoke during `npm run dev`:
//   QUILLORY_DEVSERVER=http://127.0.0.1:8787 npm run dev
const devserver = process.env.QUILLORY_DEVSERVER || 'http://127.0.0.1:8787';

export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    // The document's policy allows no inline script: keep Vite from adding its
    // preload helper polyfill, and keep the style sheet a file of its own.
    modulePreload: false,
    assetsInlineLimit: 0,
    target: 'es2020',
  },
  // The dev server refuses requests naming another host or origin.
  server: {
    proxy: { '/invoke': { target: devserver, changeOrigin: true, headers: { origin: devserver } } },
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
