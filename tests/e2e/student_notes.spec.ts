import { test, expect, logIn } from './fixtures';

test("a student's profile opens on his grades; the period selector and the tabs move through them", async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.directeur);
  await page.goto(server.origin + '/eleves');
  await page.locator('#eleves-liste tbody tr').first().getByRole('link').first().click();
  await page.waitForLoadState('load');

  const tabs = page.getByRole('navigation', { name: 'Onglets de la fiche' });
  await expect(tabs.getByRole('link', { name: 'Notes' })).toHaveAttribute('aria-current', 'page');
  await expect(page.getByText(/^Calcul : moyenne des devoirs × \d \+ composition × \d, ÷ \d+ · Barème défini par l'établissement$/)).toBeVisible();
  await expect(page.getByRole('link', { name: 'Saisir les notes →' })).toHaveAttribute('href', /^\/notes\/saisie\?classe=/);

  const period = page.getByLabel('Période');
  const options = await period.locator('option').allTextContents();
  expect(options[options.length - 1]).toBe('Annuel');
  expect(options.length).toBeGreaterThanOrEqual(3);
  for (const label of options.slice(0, -1)) expect(label).toMatch(/^(Trimestre [1-3]|Semestre [12])$/);

  await period.selectOption({ label: 'Annuel' });
  await expect(page).toHaveURL(/periode=annuel/);
  await expect(page.getByText(/^(Moyenne annuelle|Aucun résultat pour cette année)$/).first()).toBeVisible();

  await tabs.getByRole('link', { name: 'Informations' }).click();
  await expect(page).toHaveURL(/onglet=informations/);
  await expect(page.getByText('Groupe sanguin')).toBeVisible();
  await expect(page.getByLabel('Période')).toHaveCount(0);
});
