import { createApp } from 'vue'
import NewApp from './NewApp.vue'

createApp(NewApp).mount('#new-root')
