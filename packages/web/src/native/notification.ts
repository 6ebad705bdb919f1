// Notifications. The host's page script replaces window.Notification with
// calls of the notification plugin; this binding builds on that API.
import { invoke } from './core'
import { listen } from './event'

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

export interface NotificationActionType {
  id: string
  actions: { id: string; title: string }[]
}

/** The buttons a notification of each type offers (at most 8 types of 3 actions). */
export async function registerActionTypes(types: NotificationActionType[]): Promise<void> {
  await invoke('plugin:notification|register_action_types', { types })
}

export interface NotificationAction {
  id: number
  actionTypeId: string
  actionId: string
  extra: Record<string, unknown>
}

/** A click on a notification's action ("default": on the notification itself). */
export async function onNotificationAction(handler: (action: NotificationAction) => void): Promise<() => void> {
  return listen<NotificationAction>('ml-notification-action', (e) => handler(e.payload))
}
