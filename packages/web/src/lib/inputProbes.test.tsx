// @vitest-environment jsdom
import { renderHook } from '@testing-library/react'
import type { ReactNode } from 'react'
import { expect, it } from 'vitest'
import { WidgetContext, isComposing, useWidget } from './inputProbes'

it.each([
  [{ isComposing: true }, true],
  [{ keyCode: 229 }, true],
  [{ nativeEvent: { isComposing: true } }, true],
  [{ keyCode: 13 }, false],
])('isComposing(%j) = %s', (event, composing) => {
  expect(isComposing(event)).toBe(composing)
})

it('useWidget answers the surrounding widget and fails outside one', () => {
  const wrapper = ({ children }: { children: ReactNode }) => <WidgetContext.Provider value={{ id: 'w1' }}>{children}</WidgetContext.Provider>
  expect(renderHook(() => useWidget<{ id: string }>(), { wrapper }).result.current).toEqual({ id: 'w1' })
  expect(() => renderHook(() => useWidget())).toThrow('Home widget outside the dashboard')
})
