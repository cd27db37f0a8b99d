export function App() {
  return (
    <main>
      <h1>Nerovix</h1>
    </main>
  );
}
