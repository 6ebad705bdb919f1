export const APP_VERSION = '0.727.0'
