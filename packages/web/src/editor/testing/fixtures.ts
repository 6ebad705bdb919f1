// Bodies shared by the editor's tests, the browser fixture and the benchmark.
export const UUID_A = '0f8fad5b-d9cb-469f-a165-70867728950e'
export const UUID_B = '7c9e6679-7425-40de-944b-e07fc1f90ae7'

/** A new three-column board as the editor writes it. */
export const KANBAN_FIXTURE = [
  '> [!kanban]+',
  '> > [!column|purple]+ To do',
  '> > - [ ] Write the plan',
  '> > - [ ] &nbsp;',
  '>',
  '> > [!column|blue]+ In progress',
  '> > - [ ] Draft',
  '>',
  '> > [!column|green]+ Done',
  '> > - [x] Kick-off',
  '',
  '&nbsp;',
].join('\n')
