import { test, expect, logIn } from './fixtures';

test("a teacher's classes, and the year and period chosen in the top bar", async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.enseignant);
  await expect(page).toHaveURL(server.origin + '/mes-classes');
  await expect(page).toHaveTitle('Mes classes · Moranda');

  const held = page.getByRole('region', { name: 'CP1 A' });
  await expect(held.getByText('Titulaire')).toBeVisible();
  await expect(held.getByText('Toutes les matières')).toBeVisible();
  await expect(page.getByRole('region', { name: '7e A' }).getByText('Mathématiques', { exact: true })).toBeVisible();

  const selector = page.getByRole('combobox', { name: 'Année et période' });
  await expect(selector.locator('option')).toContainText(['2026–2027 · Trimestre 1 (primaire)']);
  await selector.selectOption({ label: '2026–2027 · Trimestre 2 (primaire)' });
  await expect(page.getByRole('combobox', { name: 'Année et période' })).toHaveValue(/trimestre:2$/);
  await page.reload();
  await expect(page.getByRole('combobox', { name: 'Année et période' })).toHaveValue(/trimestre:2$/);
});
