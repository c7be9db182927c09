import { createApp } from 'vue'
import FxOverlay from './FxOverlay.vue'

createApp(FxOverlay).mount('#app')
