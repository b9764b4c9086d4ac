import { test, expect, logIn, settled, PASSWORD } from './fixtures';

test.use({ students: 0 });

const BACKUP_PASSWORD = 'Cle-USB-du-lycee-2026';

test('the founder exports a backup with a password, a fresh workstation restores it from the start screen, the founder logs in', async ({ server, emptyServer, logins, browser }) => {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await server.open(context);
  await logIn(page, logins.fondateur);
  await page.goto(server.origin + '/parametres/sauvegarde');
  const exportCard = page.locator('#exporter');
  await expect(exportCard.getByRole('heading', { name: 'Exporter une sauvegarde' })).toBeVisible();
  await expect(exportCard.getByText("Aucune sauvegarde n'a encore été faite sur ce poste.")).toBeVisible();

  // A weak password is refused with the rule, a confirmation that differs too.
  await exportCard.getByLabel('Mot de passe de la sauvegarde').fill('court');
  await expect(exportCard.getByText('Il manque : 12 caractères au moins (5 saisis) ; une majuscule ; un chiffre ; un symbole.')).toBeVisible();
  await settled(page, () => exportCard.getByRole('button', { name: 'Créer la sauvegarde' }).click());
  await expect(page.locator('#exporter').getByRole('alert')).toHaveText(
    'Mot de passe de la sauvegarde trop faible : 12 caractères au moins, avec une minuscule, une majuscule, un chiffre et un symbole.');
  await page.locator('#exporter').getByLabel('Mot de passe de la sauvegarde').fill(BACKUP_PASSWORD);
  await page.locator('#exporter').getByLabel('Confirmer le mot de passe').fill(BACKUP_PASSWORD + 'x');
  await settled(page, () => page.locator('#exporter').getByRole('button', { name: 'Créer la sauvegarde' }).click());
  await expect(page.locator('#exporter').getByRole('alert')).toHaveText('La confirmation ne correspond pas au mot de passe de la sauvegarde.');

  await page.locator('#exporter').getByLabel('Mot de passe de la sauvegarde').fill(BACKUP_PASSWORD);
  await page.locator('#exporter').getByLabel('Confirmer le mot de passe').fill(BACKUP_PASSWORD);
  await settled(page, () => page.locator('#exporter').getByRole('button', { name: 'Créer la sauvegarde' }).click());
  const saved = page.getByRole('dialog', { name: 'Le fichier est-il bien enregistré ?' });
  await expect(saved).toBeVisible();
  await expect(page.locator('#exporter').getByLabel('Mot de passe de la sauvegarde')).toHaveValue('');
  const downloading = page.waitForEvent('download');
  await saved.getByRole('link', { name: /Enregistrer le fichier/ }).click();
  const download = await downloading;
  expect(download.suggestedFilename()).toMatch(/^Moranda_[A-Z0-9]+_\d{4}-\d{2}-\d{2}_[A-Z0-9]+\.mobak$/);
  const file = test.info().outputPath(download.suggestedFilename());
  await download.saveAs(file);
  await saved.getByRole('button', { name: 'Oui, il est enregistré' }).click();
  await expect(page.getByText(new RegExp(`^Sauvegarde enregistrée \\(.+\\) : ${download.suggestedFilename()}$`))).toBeVisible();
  await expect(page.getByText(/^Dernière sauvegarde sur ce poste : à l'instant/)).toBeVisible();

  // On the same workstation the file reads back with its counts.
  const restoreCard = page.locator('#restaurer');
  await restoreCard.getByLabel('Fichier de sauvegarde').setInputFiles(file);
  await restoreCard.getByLabel('Mot de passe de la sauvegarde').fill('Mauvais-mot-de-passe-1');
  await settled(page, () => restoreCard.getByRole('button', { name: 'Vérifier le fichier' }).click());
  await expect(restoreCard.getByRole('alert')).toHaveText('Mot de passe incorrect ou fichier endommagé.');
  await restoreCard.getByLabel('Mot de passe de la sauvegarde').fill(BACKUP_PASSWORD);
  await settled(page, () => restoreCard.getByRole('button', { name: 'Vérifier le fichier' }).click());
  await expect(restoreCard.getByText(/^Sauvegarde du \d{2}\/\d{2}\/\d{4} à \d{2}:\d{2} · .+ · poste [A-Z0-9]+$/)).toBeVisible();
  await expect(restoreCard.getByText('élèves : conservés sur ce poste')).toHaveCount(0);
  await expect(restoreCard.getByText(/^\d+ utilisateurs$/)).toBeVisible();

  // A fresh workstation: the start screen's restore, then the founder's login with the school's own password.
  const freshContext = await browser.newContext();
  const fresh = await emptyServer.open(freshContext);
  await expect(fresh.getByRole('heading', { name: 'Bienvenue dans Moranda' })).toBeVisible();
  await fresh.getByRole('link', { name: /Restaurer une sauvegarde/ }).click();
  await expect(fresh.getByRole('heading', { name: 'Restaurer une sauvegarde' })).toBeVisible();
  await fresh.getByRole('button', { name: 'Restaurer' }).click();
  await expect(fresh.getByRole('alert')).toHaveText('Choisissez un fichier de sauvegarde et saisissez son mot de passe.');
  await fresh.getByLabel('Fichier de sauvegarde (.mobak)').setInputFiles(file);
  await fresh.getByLabel('Mot de passe de la sauvegarde').fill(BACKUP_PASSWORD);
  await fresh.getByRole('button', { name: 'Restaurer' }).click();
  await expect(fresh).toHaveURL(/\/connexion$/);
  await logIn(fresh, logins.fondateur, { password: PASSWORD });
  await expect(fresh).not.toHaveURL(/\/connexion$/);
  await page.goto(server.origin + '/parametres/identite');
  const schoolName = await page.locator('input[name="name"]').inputValue();
  expect(schoolName).not.toBe('');
  await fresh.goto(emptyServer.origin + '/parametres/identite');
  await expect(fresh.locator('input[name="name"]')).toHaveValue(schoolName);
});
