// The icon of each built-in journal tracker.
import {
  Barbell, CheckSquare, Coffee, Drop, Footprints, Heart, Heartbeat, type Icon, Lightning, Monitor, Moon, MoonStars,
  PersonSimpleRun, Pill, PuzzlePiece, Smiley, SmileySad, Target, Users,
} from '@phosphor-icons/react'

export const trackerIcons = {
  mood: Smiley,
  emotions: Heart,
  factors: PuzzlePiece,
  habits: CheckSquare,
  sleep: Moon,
  activity: PersonSimpleRun,
  energy: Lightning,
  focus: Target,
  sleepScore: MoonStars,
  heartRate: Heartbeat,
  medication: Pill,
  weight: Barbell,
  steps: Footprints,
  water: Drop,
  screenTime: Monitor,
  caffeine: Coffee,
  pain: SmileySad,
  social: Users,
} as const satisfies Record<string, Icon>

export type BuiltinTracker = keyof typeof trackerIcons
