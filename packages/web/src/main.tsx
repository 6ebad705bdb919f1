import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import './index.css'
import { App } from './App'
import { bootLanguage } from './i18n'

// The first render waits for the texts of the user's language (also after a failure: English stays).
void bootLanguage.finally(() => {
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <App />
    </StrictMode>,
  )
})
