import { createApp } from 'vue'
import OverlayRoot from './OverlayRoot.vue'
import { createPageI18n, useLocalePref } from '../i18n'
import { followSettingsLanguage } from './language'

const i18n = createPageI18n()
const pref = useLocalePref()
followSettingsLanguage((locale) => {
  i18n.global.locale.value = locale
  pref.setLocale(locale)
  document.documentElement.lang = locale
})

// The window is transparent: so is the page, and while nothing is captured every pointer
// event passes through it.
for (const element of [document.documentElement, document.body]) {
  element.style.background = 'transparent'
  element.style.width = '100%'
  element.style.height = '100%'
}
document.body.style.margin = '0'
const mount = document.getElementById('app')!
Object.assign(mount.style, { width: '100%', height: '100%', background: 'transparent', pointerEvents: 'none' })

createApp(OverlayRoot).use(i18n).mount(mount)
