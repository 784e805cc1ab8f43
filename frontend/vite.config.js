import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import { bundledPackages } from './tools/bundled-packages.js';

export default defineConfig({
  base: './',
  plugins: [vue(), bundledPackages()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    // Stable names: the program embeds these files, and it never caches them.
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name].js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    // A test's first mount compiles its page; on a loaded machine that alone can pass 5 s.
    testTimeout: 30000,
    include: ['src/**/*.test.js'],
  },
});
