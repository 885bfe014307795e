import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// Relative base: the page is served under /resources/web/ by the assistant and may also be
// opened from a restored folder on disk.
export default defineConfig({
  base: './',
  plugins: [vue()],
  build: {
    // The output directory is always given on the command line (the build tree).
    emptyOutDir: true,
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.js'],
    // Element Plus ships CSS next to its modules; the tests need only the components.
    css: false,
    server: { deps: { inline: ['element-plus'] } },
  },
})
