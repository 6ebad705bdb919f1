// Shows the PIN question the workspace asks before a protected item is deleted or read; one
// question at a time, and a second ask while one is open waits for the same answer.
import { useEffect, useState } from 'react'
import { UnlockPrompt } from '@/security/UnlockPrompt'
import type { ProtectedAccess, UnlockPurpose } from '@/workspace/protectedAccess'

interface Question {
  purpose: UnlockPurpose
  answer: Promise<boolean>
  resolve: (passed: boolean) => void
}

export function UnlockPromptHost({ access }: { access: ProtectedAccess }) {
  const [question, setQuestion] = useState<Question | null>(null)
  useEffect(() => {
    let open: Question | null = null
    access.setAsker((purpose) => {
      if (open) return open.answer
      let resolve!: (passed: boolean) => void
      const answer = new Promise<boolean>((r) => (resolve = r))
      const q: Question = { purpose, answer, resolve }
      open = q
      setQuestion(q)
      return answer.finally(() => {
        open = null
        setQuestion(null)
      })
    })
    return () => access.setAsker(null)
  }, [access])
  if (!question) return null
  return (
    <UnlockPrompt
      purpose={question.purpose}
      onDone={(passed) => {
        if (passed) access.unlocked()
        question.resolve(passed)
      }}
    />
  )
}
