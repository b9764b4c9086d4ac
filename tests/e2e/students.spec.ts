import { test, expect, logIn, Page } from './fixtures';

const notices = (page: Page) => page.locator('#notices');
const currentStep = (page: Page) => page.locator('.wizard__steps [aria-current="step"]');

// Fields that answer as they change (search, filters, the reduction) work once the page's scripts have run.
async function openPage(page: Page, address: string) {
  await page.goto(address);
  await page.waitForLoadState('load');
}

test('a secretary registers a student with a guardian, finds, edits, archives and reinstates him', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.secretaire);
  await openPage(page, server.origin + '/eleves');
  await page.getByRole('link', { name: 'Nouvel élève' }).click();
  await expect(page.getByRole('heading', { name: 'Nouvel élève', level: 1 })).toBeVisible();
  await expect(page.getByText(/Matricule attribué à l'enregistrement : GSE-\d\d-\d{4}/)).toBeVisible();

  // The identity step holds the way forward until it is complete.
  await page.getByRole('button', { name: 'Continuer' }).click();
  await expect(page.getByText('Complétez d’abord l’identité de l’élève.')).toBeVisible();
  await expect(page.getByText('Le nom est obligatoire.')).toBeVisible();
  await expect(page.getByText('Indiquez le sexe.')).toBeVisible();

  await page.getByLabel('Nom', { exact: true }).fill('  zogbélémou ');
  await page.getByLabel('Prénom(s)').fill("pé n'faly");
  await page.getByLabel('Garçon').check();
  await page.getByLabel('Date de naissance').fill('21/04/2013');
  await page.getByLabel('Lieu de naissance').fill('nzérékoré');
  await page.getByLabel('Nom du tuteur').fill('M. Fassou Zogbélémou');
  await page.getByLabel('Téléphone du tuteur').fill('62245');
  await page.getByLabel('Mère · Nom').fill('Mme Kolié');
  await page.getByLabel('Mère · Adresse électronique').fill('kolie@exemple');
  await page.getByRole('button', { name: 'Continuer' }).click();
  await expect(page.getByText('Numéro guinéen invalide')).toBeVisible();
  await expect(page.getByText('Mère : adresse électronique invalide.')).toBeVisible();
  await expect(page.getByLabel('Nom', { exact: true })).toHaveValue('ZOGBÉLÉMOU');
  await expect(page.getByLabel('Prénom(s)')).toHaveValue("Pé N'Faly");

  await page.getByLabel('Téléphone du tuteur').fill('6224518901');
  await expect(page.getByLabel('Téléphone du tuteur')).toHaveValue('622 45 18 90');
  await page.getByLabel('Téléphone du tuteur').fill('+224 622 45 18 90');
  await expect(page.getByLabel('Téléphone du tuteur')).toHaveValue('622 45 18 90');
  await page.getByLabel('Mère · Adresse électronique').fill('kolie@exemple.gn');
  await page.getByRole('button', { name: 'Continuer' }).click();
  await expect(currentStep(page)).toHaveText(/Photo/);
  await page.getByRole('button', { name: 'Ajouter la photo plus tard' }).click();
  await expect(currentStep(page)).toHaveText(/Scolarité et frais/);

  await page.getByRole('button', { name: "Enregistrer l'élève" }).click();
  await expect(page.getByText('Choisissez la classe.')).toBeVisible();
  await page.waitForLoadState('load');
  await page.getByLabel('Classe').selectOption({ label: '7e A' });
  await page.getByLabel('Réduction sur les frais').selectOption({ label: 'Bourse' });
  await expect(page.getByLabel('Pourcentage de réduction')).toHaveValue('50');
  await expect(page.getByText('Libellé imprimé : « Bourse −50 % ».')).toBeVisible();
  await page.getByRole('button', { name: "Enregistrer l'élève" }).click();

  await expect(notices(page)).toContainText(/ZOGBÉLÉMOU Pé N'Faly (a été inscrit\(e\)|est pré-inscrit\(e\)) — matricule GSE-\d\d-\d{4}/);
  await expect(page.getByRole('heading', { name: "ZOGBÉLÉMOU Pé N'Faly", level: 1 })).toBeVisible();
  await expect(page.getByText('Tuteur : M. Fassou Zogbélémou, +224 622 45 18 90')).toBeVisible();
  const profile = page.url();

  // Found by a spelling variant of the name and by the guardian's number.
  await openPage(page, server.origin + '/eleves');
  const search = page.getByRole('searchbox', { name: 'Rechercher par nom, matricule ou téléphone du tuteur' });
  await search.fill('zogbelemu pe');
  await expect(page.getByRole('link', { name: "ZOGBÉLÉMOU Pé N'Faly" })).toBeVisible();
  await expect(page.locator('#eleves-liste tbody tr')).toHaveCount(1);
  await expect(page).toHaveURL(/q=zogbelemu/);
  await search.fill('62245189');
  await expect(page.getByRole('link', { name: "ZOGBÉLÉMOU Pé N'Faly" })).toBeVisible();
  await search.fill('zogbelemo');
  await expect(page.getByText('Aucun élève ne correspond à « zogbelemo »')).toBeVisible();
  await expect(page.getByText("Vouliez-vous dire : ZOGBÉLÉMOU Pé N'Faly ?")).toBeVisible();

  // Edited: the matricule stays, the notice says so.
  await page.goto(profile);
  await page.getByRole('link', { name: 'Modifier' }).click();
  await page.getByLabel('Allergies').fill('arachide');
  await page.getByRole('button', { name: 'Continuer' }).click();
  await expect(currentStep(page)).toHaveText(/Photo/);
  await page.getByRole('button', { name: 'Continuer' }).click();
  await expect(currentStep(page)).toHaveText(/Scolarité et frais/);
  await expect(page.getByText('Le matricule ne change jamais.')).toBeVisible();
  await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
  await expect(notices(page)).toContainText('Fiche enregistrée.');
  await expect(page.locator('.facts')).toContainText(['arachide']);

  // Archived with a reason, then reinstated.
  await page.waitForLoadState('load');
  await page.getByText('Autres actions').click();
  await page.getByRole('menuitem', { name: 'Archiver' }).click();
  const archive = page.getByRole('dialog', { name: "Archiver ZOGBÉLÉMOU Pé N'Faly ?" });
  await archive.getByRole('button', { name: 'Archiver' }).click();
  await expect(archive.getByRole('alert')).toHaveText('Choisissez un motif.');
  await archive.getByLabel('Motif').selectOption({ label: 'Abandon' });
  await archive.getByRole('button', { name: 'Archiver' }).click();
  await expect(notices(page)).toContainText("ZOGBÉLÉMOU Pé N'Faly a été archivé(e).");
  await expect(page.getByText(/Élève archivé\(e\) depuis le \d\d\/\d\d\/\d{4}\./)).toBeVisible();

  await openPage(page, server.origin + '/eleves');
  await page.getByRole('searchbox').fill('zogbelemu');
  await expect(page.getByText('Aucun élève ne correspond à « zogbelemu »')).toBeVisible();
  await page.getByLabel('Statut').selectOption({ value: 'archive' });
  await expect(page.getByRole('link', { name: 'Retirer le filtre Archivé' })).toBeVisible();
  await page.getByLabel("Actions pour ZOGBÉLÉMOU Pé N'Faly").click();
  await page.getByRole('menuitem', { name: 'Réintégrer' }).click();
  await page.getByRole('dialog', { name: "Réintégrer ZOGBÉLÉMOU Pé N'Faly ?" }).getByRole('button', { name: 'Réintégrer' }).click();
  await expect(notices(page)).toContainText("ZOGBÉLÉMOU Pé N'Faly est de nouveau inscrit(e).");
});

test('the list: filters with their counts, sorting and paging over the whole school', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.directeur);
  await openPage(page, server.origin + '/eleves');
  const rows = page.locator('#eleves-liste tbody tr');
  await expect(rows).toHaveCount(25);
  await expect(page.getByText(/^1–25 sur \d+$/)).toBeVisible();

  const classFilter = page.getByLabel('Classe');
  const option = await classFilter.locator('option', { hasText: '7e A' }).textContent();
  const count = Number(option!.match(/\((\d+)\)/)![1]);
  await classFilter.selectOption({ label: option!.trim() });
  await expect(page.getByRole('link', { name: 'Retirer le filtre Classe : 7e A' })).toBeVisible();
  await expect(page.getByText(new RegExp(`^1–${Math.min(25, count)} sur ${count}$`))).toBeVisible();
  await expect(rows.locator('td:nth-child(3)')).toHaveText(Array(Math.min(25, count)).fill('7e A'));

  const girls = await page.getByLabel('Sexe').locator('option', { hasText: 'Fille' }).textContent();
  await page.getByLabel('Sexe').selectOption({ value: 'F' });
  await expect(page.getByText(new RegExp(`sur ${girls!.match(/\((\d+)\)/)![1]}$`))).toBeVisible();

  // Sorted by matricule, both ways.
  await page.getByRole('link', { name: 'Matricule' }).click();
  await expect(page.getByRole('columnheader', { name: 'Matricule' })).toHaveAttribute('aria-sort', 'ascending');
  const ascending = await rows.locator('td:first-child').allTextContents();
  expect([...ascending].sort()).toEqual(ascending);
  await page.getByRole('link', { name: 'Matricule' }).click();
  await expect(page.getByRole('columnheader', { name: 'Matricule' })).toHaveAttribute('aria-sort', 'descending');
  const descending = await rows.locator('td:first-child').allTextContents();
  expect([...descending].sort().reverse()).toEqual(descending);
  await expect(page.getByLabel('Ordre')).toHaveValue('matricule:desc');

  await page.getByRole('link', { name: 'Tout réinitialiser' }).click();
  await expect(page.getByRole('link', { name: /Retirer le filtre/ })).toHaveCount(0);
  await page.getByRole('link', { name: 'Page suivante' }).click();
  await expect(page.getByText(/^26–50 sur \d+$/)).toBeVisible();
});

test('a teacher lists only the students of his classes and cannot open the others', async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.enseignant);
  await openPage(page, server.origin + '/eleves');
  const classes = await page.getByLabel('Classe').locator('option').allTextContents();
  expect(classes.map((label) => label.replace(/ \(\d+\)$/, ''))).toEqual(['Toutes les classes', 'CP1 A', '7e A']);
  await expect(page.getByRole('link', { name: 'Nouvel élève' })).toHaveCount(0);

  const held = classes.find((label) => label.startsWith('CP1 A'))!;
  await page.getByLabel('Classe').selectOption({ label: held });
  await expect(page.getByRole('link', { name: 'Retirer le filtre Classe : CP1 A' })).toBeVisible();
  await page.locator('#eleves-liste tbody tr').first().getByRole('link').first().click();
  await expect(page.locator('.profile-head')).toContainText('CP1 A');
  await expect(page.getByRole('link', { name: 'Modifier' })).toHaveCount(0);

  // A student of a class he neither holds nor teaches stays closed to him.
  await logOutAndIn(page, logins.directeur);
  await openPage(page, server.origin + '/eleves');
  const terminale = await page.getByLabel('Classe').locator('option', { hasText: 'Terminale' }).first().getAttribute('value');
  await page.goto(server.origin + '/eleves?classe=' + terminale);
  const stranger = await page.locator('#eleves-liste tbody tr').first().getAttribute('data-href');
  await logOutAndIn(page, logins.enseignant);
  await page.goto(server.origin + stranger!);
  await expect(page.getByRole('heading', { name: 'Élève hors de vos classes' })).toBeVisible();
});

async function logOutAndIn(page: Page, login: string) {
  await page.locator('.user-menu summary').click();
  await page.getByRole('menuitem', { name: 'Se déconnecter' }).click();
  await logIn(page, login);
}

test("the new-student form warns of a namesake and announces the status; the list finds N'DIAYE as ndiaye", async ({ server, context, logins }) => {
  const page = await server.open(context);
  await logIn(page, logins.secretaire);
  await openPage(page, server.origin + '/eleves/nouveau');
  await page.getByLabel('Nom', { exact: true }).fill("n'diaye");
  await page.getByLabel('Prénom(s)').fill('zénab');
  await page.getByLabel('Fille').check();
  await page.getByRole('button', { name: 'Continuer' }).click();
  await page.getByRole('button', { name: 'Ajouter la photo plus tard' }).click();
  await expect(currentStep(page)).toHaveText(/Scolarité et frais/);
  await page.waitForLoadState('load');

  // The seeded school's classes have their fees: the girl stays pre-registered until the first payment.
  const status = page.getByLabel('Statut');
  await expect(status).toHaveValue('Pré-inscrit (1er versement attendu)');
  await page.getByLabel('Classe').selectOption({ label: '7e A' });
  await expect(status).toHaveValue('Pré-inscrit (1er versement attendu)');
  await page.getByRole('button', { name: "Enregistrer l'élève" }).click();
  await expect(notices(page)).toContainText(/N'DIAYE Zénab est pré-inscrit\(e\) — matricule GSE-\d\d-\d{4}/);
  const matricule = (await notices(page).textContent())!.match(/GSE-\d\d-\d{4}/)![0];

  // A second child of the same name: the warning shows under "Prénom(s)" once both names are typed.
  await openPage(page, server.origin + '/eleves/nouveau');
  const warning = page.locator('#doublon');
  await page.getByLabel('Nom', { exact: true }).fill("N'Diaye");
  await page.getByLabel('Prénom(s)').fill('Zenab');
  await page.getByLabel('Prénom(s)').press('Tab');
  await expect(warning).toHaveText(`Un élève du même nom existe déjà : N'DIAYE Zénab (7e A, ${matricule})`);
  await page.getByLabel('Prénom(s)').fill('Zénabou');
  await page.getByLabel('Prénom(s)').press('Tab');
  await expect(warning).toHaveText('');

  // A boy whose full scholarship leaves nothing to pay is announced "Inscrit".
  await page.getByLabel('Garçon').check();
  await page.getByRole('button', { name: 'Continuer' }).click();
  await page.getByRole('button', { name: 'Ajouter la photo plus tard' }).click();
  await page.waitForLoadState('load');
  await page.getByLabel('Réduction sur les frais').selectOption({ label: 'Bourse' });
  await page.getByLabel('Pourcentage de réduction').fill('100');
  await page.getByLabel('Classe').selectOption({ label: '7e A' });
  await expect(page.getByLabel('Statut')).toHaveValue('Inscrit');

  await openPage(page, server.origin + '/eleves');
  const search = page.getByRole('searchbox', { name: 'Rechercher par nom, matricule ou téléphone du tuteur' });
  for (const query of ['ndiaye', 'ndiay', "n'diaye zenab"]) {
    const answered = page.waitForResponse((response) => response.url().includes('/eleves?'));
    await search.fill(query);
    await answered;
    await expect(page.locator('#eleves-liste tbody tr')).toHaveCount(1);
    await expect(page.getByRole('link', { name: "N'DIAYE Zénab" })).toBeVisible();
  }
});
