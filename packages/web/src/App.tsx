export function App() {
  return <main className="ml-app min-h-screen">Marrowleaf</main>
}
