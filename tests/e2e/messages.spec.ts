import { test, expect, logIn, settled, Page } from './fixtures';

test.use({ students: 90 });

const notices = (page: Page) => page.locator('#notices');
const rows = (page: Page) => page.locator('table tbody tr');

test('the queue shows what waits, what left and what failed, and the staff act on each message', async ({ server, context, logins }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const page = await server.open(context);
  await logIn(page, logins.directeur);
  await page.goto(server.origin + '/messages');
  await expect(page.getByText('Rappels de paiement et messages aux tuteurs')).toBeVisible();
  await expect(page.getByRole('link', { name: 'Tous (3)' })).toBeVisible();
  await expect(page.getByRole('link', { name: 'En attente (1)' })).toBeVisible();
  await expect(page.getByRole('link', { name: 'Envoyés (1)' })).toBeVisible();
  await expect(page.getByRole('link', { name: 'Échecs (1)' })).toBeVisible();
  await expect(page.getByText('Inconnu (pas encore synchronisé)')).toBeVisible();
  await expect(page.getByText('Aucun fournisseur SMS raccordé')).toBeVisible();
  await expect(page.getByText('Tentative 3 : Numéro injoignable')).toBeVisible();

  const pending = rows(page).filter({ hasText: 'En attente' });
  await pending.getByRole('button', { name: 'Copier le message' }).click();
  await expect(notices(page)).toContainText('Message copié.');
  const body = await pending.locator('.message-cell__body').textContent();
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(body);

  // Cancelling asks first; "Conserver" keeps the message.
  await pending.getByRole('button', { name: 'Annuler l’envoi' }).click();
  const dialog = page.getByRole('dialog', { name: 'Annuler l’envoi de ce message ?' });
  await expect(dialog).toContainText('sera retiré de la file d’attente.');
  await dialog.getByRole('button', { name: 'Conserver' }).click();
  await expect(dialog).toBeHidden();
  await expect(page.getByRole('link', { name: 'Tous (3)' })).toBeVisible();

  await rows(page).filter({ hasText: 'Échec' }).getByRole('button', { name: 'Réessayer l’envoi' }).click();
  await expect(notices(page)).toContainText('Message remis en file d’attente.');
  await expect(page.getByRole('link', { name: 'En attente (2)' })).toBeVisible();
  await expect(page.getByText('Tentative 3 : Numéro injoignable')).toBeHidden();

  await rows(page).filter({ hasText: 'En attente' }).first().getByRole('button', { name: 'Marquer comme envoyé' }).click();
  await expect(notices(page)).toContainText('Message marqué comme envoyé.');
  await expect(page.getByRole('link', { name: 'Envoyés (2)' })).toBeVisible();

  await rows(page).filter({ hasText: 'En attente' }).getByRole('button', { name: 'Annuler l’envoi' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Annuler l’envoi' }).click();
  await expect(notices(page)).toContainText('Message annulé.');
  await expect(page.getByRole('link', { name: 'Tous (2)' })).toBeVisible();
  await expect(page.getByRole('link', { name: 'En attente (0)' })).toBeVisible();

  await page.getByRole('link', { name: 'En attente (0)' }).click();
  await expect(page.getByText('Aucun message ne correspond')).toBeVisible();
});

test('a secretary sends from a phone but cannot mark a message as sent', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.secretaire);
  await page.goto(server.origin + '/messages');
  await expect(rows(page)).toHaveCount(3);
  await expect(page.getByRole('button', { name: 'Marquer comme envoyé' })).toHaveCount(0);
  await expect(page.getByText('En attendant, vous pouvez les envoyer depuis un téléphone.')).toBeVisible();
});

test('the alert rules refuse an unknown variable and keep the edited text', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.directeur);
  await page.goto(server.origin + '/parametres/alertes');
  const card = page.locator('[data-rule]').filter({ hasText: 'Absence d\'un enseignant sans autorisation (aux responsables)' });
  const text = card.getByLabel('Modèle de message');
  await text.fill('{enseignant} absent le {date} {inconnu}');
  await settled(page, () => page.getByRole('button', { name: 'Enregistrer' }).click());
  await expect(page.getByText('Absence d\'un enseignant sans autorisation (aux responsables) : variable inconnue {inconnu}.').first()).toBeVisible();
  await expect(card.getByText('Variable inconnue : {inconnu}')).toBeVisible();

  await text.fill('{enseignant} absent le {date}');
  await card.getByRole('button', { name: '{classe}' }).click();
  await expect(text).toHaveValue('{enseignant} absent le {date} {classe}');
  await card.locator('[data-rule-switch]').uncheck();
  await expect(card.getByText('Désactivé : aucun message pour cet événement')).toBeVisible();
  await expect(card.getByLabel('SMS', { exact: true })).toBeDisabled();
  await page.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(notices(page)).toContainText('Alertes enregistrées');
  await expect(text).toHaveValue('{enseignant} absent le {date} {classe}');
  await expect(card.getByText('Désactivé : aucun message pour cet événement')).toBeVisible();

  await card.getByRole('button', { name: 'Rétablir le modèle' }).click();
  await expect(text).toHaveValue('{établissement} : {enseignant} ({matière}) ne s\'est pas présenté(e) pour le cours de {classe} le {date} ({horaire}), sans autorisation.');
});
