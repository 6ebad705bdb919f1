// Stands in for the drawing editor's Mermaid converter, which is off: every conversion fails,
// and the editor then pastes the text as text.
export async function parseMermaidToExcalidraw(): Promise<never> {
  throw new Error('Mermaid diagrams are not converted')
}
