// The settings window of the workspace with the shell's own panes plugged in (About).
import { lazy } from 'react'
import { SettingsHost } from '@/settings/SettingsHost'
import { plugSettingsPane } from '@/settings/sections'

const AboutModal = lazy(() => import('./AboutModal').then((m) => ({ default: m.AboutModal })))

plugSettingsPane('about', { render: ({ initialTab }) => <AboutModal embedded initialTab={initialTab === 'rating' ? 'rating' : 'about'} onClose={() => {}} />, tabs: ['about', 'rating'] })

export default SettingsHost
