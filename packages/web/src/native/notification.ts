// Notifications. The host's page script replaces window.Notification with
// calls of the notification plugin; this binding builds on that API.
import { invoke } from './core'

export interface NotificationOptions {
  title: string
  body?: string
  [key: string]: unknown
}

export async function isPermissionGranted(): Promise<boolean> {
  const permission = window.Notification?.permission
  if (permission && permission !== 'default') return permission === 'granted'
  return (await invoke<boolean | null>('plugin:notification|is_permission_granted')) === true
}

export async function requestPermission(): Promise<NotificationPermission> {
  return window.Notification.requestPermission()
}

export function sendNotification(options: NotificationOptions | string): void {
  if (typeof options === 'string') new window.Notification(options)
  else new window.Notification(options.title, options as globalThis.NotificationOptions)
}
