import { createApp } from 'vue'
import { createPinia } from 'pinia'
import { createPageI18n } from '../i18n'
import '../styles/new.css'
import '../styles/newToolbar.css'
import '../styles/newPopups.css'
import NewRoot from './NewRoot.vue'

createApp(NewRoot).use(createPageI18n()).use(createPinia()).mount('#new-root')
