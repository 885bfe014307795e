import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import bundledLicenses from '../scripts/bundled-licenses.mjs'

// Relative base: the page is served under /resources/web/ by the assistant and may also be
// opened from a restored folder on disk.
export default defineConfig({
  base: './',
  // bundledLicenses: the npm packages in the page and their licences, for the Debian package.
  plugins: [vue(), bundledLicenses()],
  build: {
    // The output directory is always given on the command line (the build tree).
    emptyOutDir: true,
    reportCompressedSize: false,
    // The page runs in WebKitGTK 2.50 and current Chromium only: no lowering to older
    // syntax, which made the code larger and slower to start.
    target: 'es2022',
    rollupOptions: {
      output: {
        // lodash-es in a file of its own: its start-up probes throw (and catch) TypeErrors,
        // and an attached debugger then re-reads the whole file that threw for source
        // positions, which costs far less in a small file than in the main one.
        manualChunks(id) {
          if (id.includes('/node_modules/lodash-es/')) return 'lodash'
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.js'],
    // Element Plus ships CSS next to its modules; the tests need only the components.
    css: false,
    server: { deps: { inline: ['element-plus'] } },
    // No test waits on the clock (timers are faked); these bounds only catch a hang. The
    // defaults (5 s a test, 10 s a hook) are CPU budgets that a first mount of the table
    // pages (under 1 s on a quiet machine) overran on a 2-core machine busy with the browser
    // suite and other load.
    testTimeout: 30000,
    hookTimeout: 30000,
  },
})
