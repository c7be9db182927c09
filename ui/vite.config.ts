import { resolve } from 'node:path'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// Two pages: the main toolbar (new.html) and the capture overlay (index.html, route #/fx).
// The output is embedded into the program, served from app://localhost/.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: {
    target: 'es2022',
    // Everything becomes a file of its own: the pages' policy allows no inline code.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        new: resolve(__dirname, 'new.html'),
        main: resolve(__dirname, 'index.html'),
      },
    },
  },
})
