export const APP_VERSION = '0.726.9'
