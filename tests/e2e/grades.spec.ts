import { test, expect, logIn, Page } from './fixtures';

const notices = (page: Page) => page.locator('#notices');
const cells = (page: Page) => page.locator('.grade-input');

async function logOut(page: Page) {
  await page.locator('.user-menu summary').click();
  await page.getByRole('menuitem', { name: 'Se déconnecter' }).click();
  await expect(page).toHaveURL(/\/connexion$/);
}

const short = (label: string) => label.replace('Devoir ', 'D');

// "T1" or "S1": the period of the evaluation in the list.
async function periodCode(page: Page): Promise<string> {
  const option = (await page.getByLabel('Évaluation').locator('option:checked').textContent())!;
  return option.includes('Semestre') ? 'S' + option.match(/Semestre (\d)/)![1] : 'T' + option.match(/Trimestre (\d)/)![1];
}

async function openEntry(page: Page, origin: string, query = '') {
  await page.goto(origin + '/notes/saisie' + query);
  await page.waitForLoadState('load');
}

// Creates the next test of the class subject from the evaluation list; returns its label ("Devoir 4").
async function newEvaluation(page: Page): Promise<string> {
  await page.getByLabel('Évaluation').selectOption({ label: '+ Nouvelle évaluation' });
  const dialog = page.getByRole('dialog', { name: 'Nouvelle évaluation' });
  await expect(dialog.getByLabel('Devoir')).toBeChecked();
  // The seeded period already has its composition.
  await expect(dialog.getByLabel('Composition')).toBeDisabled();
  const create = dialog.getByRole('button', { name: /^Créer « Devoir \d+ »$/ });
  const label = (await create.textContent())!.match(/« (.*) »/)![1];
  await dialog.getByLabel('Barème').fill('4');
  await expect(dialog.getByText('Le barème doit être un nombre entier entre 5 et 100.')).toBeVisible();
  await expect(create).toBeDisabled();
  await dialog.getByLabel('Barème').fill('20');
  await expect(create).toBeEnabled();
  await create.click();
  await expect(notices(page)).toContainText(`${label} créée.`);
  await page.waitForLoadState('load');
  await expect(page.locator('.grade-entry h2')).toContainText(label);
  return label;
}

// One long session: two columns entered, a validation, a request and its decision, as two people.
test.describe.configure({ timeout: 240_000 });

test('a teacher types a column, pastes another, undoes, validates, asks for a correction; the director accepts it', async ({ server, context, logins }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
  const page = await server.open(context);
  await logIn(page, logins.enseignant);
  await openEntry(page, server.origin);

  // The teacher's only class subject opens on the last evaluation of the period, validated.
  await expect(page.getByLabel('Classe').locator('option:checked')).toHaveText('7e A');
  await expect(page.getByLabel('Matière').locator('option:checked')).toHaveText('Mathématiques');
  await expect(page.getByLabel('Évaluation').locator('option:checked')).toHaveText(/^Composition — .* · validée$/);
  await expect(page.locator('.grade-entry .badge')).toHaveText('Validée');
  await newEvaluation(page);

  // A column typed with the keyboard: the first cell has the cursor, Enter moves down and saves.
  const count = await cells(page).count();
  expect(count).toBeGreaterThan(5);
  await expect(cells(page).first()).toBeFocused();
  const typed: string[] = [];
  for (let i = 0; i < count; i++) typed.push(i === 1 ? 'abs' : i === 2 ? 'nj' : i === 3 ? '12.5' : String(8 + (i % 10)));
  typed[4] = '25';
  for (const text of typed) {
    await page.keyboard.type(text);
    await page.keyboard.press('Enter');
  }
  // The last Enter commits the last row; the invalid text stays in its cell with the message.
  await expect(page.locator('#saisie-pied')).toContainText('1 note invalide — ligne 5 : la note doit être entre 0 et 20');
  await expect(page.getByRole('button', { name: 'Valider la saisie' })).toBeDisabled();
  await expect(cells(page).nth(1)).toHaveValue('');
  await expect(page.locator('.grade-code').nth(1)).toHaveText('Abs.');
  await expect(page.locator('.grade-code').nth(2)).toHaveText('Abs. NJ');
  await expect(cells(page).nth(3)).toHaveValue('12,5');
  await page.getByRole('button', { name: "Aller à l'erreur" }).click();
  await expect(cells(page).nth(4)).toBeFocused();
  await page.keyboard.type('15');
  await page.keyboard.press('Enter');
  await expect(page.locator('#saisie-pied')).toContainText(`Saisies ${count}/${count}`);
  await expect(page.locator('#saisie-pied')).not.toContainText('invalide');
  await expect(page.locator('#saisie-enregistre')).toContainText('Enregistré sur ce poste il y a');

  // Undo takes back the last mark.
  await page.keyboard.press('Control+z');
  await expect(notices(page)).toContainText('Dernière note annulée');
  await expect(cells(page).nth(4)).toBeFocused();
  await expect(page.locator('#saisie-pied')).toContainText(`Saisies ${count - 1}/${count}`);
  await page.keyboard.type('15');
  await page.keyboard.press('Enter');
  await expect(page.locator('#saisie-pied')).toContainText(`Saisies ${count}/${count}`);

  // Another evaluation, its column pasted from the clipboard: one rejected value, two beyond the last row.
  const second = await newEvaluation(page);
  await expect(cells(page).first()).toBeFocused();
  const pasted: string[] = [];
  for (let i = 0; i < count + 2; i++) pasted.push(i === 2 ? 'x' : `${10 + (i % 9)},5\tligne ${i + 1}`);
  await page.evaluate((text) => navigator.clipboard.writeText(text), pasted.join('\r\n') + '\r\n');
  await page.keyboard.press('Control+v');
  await expect(notices(page)).toContainText(`${count} valeurs collées · 1 valeur rejetée (ligne 3) · 2 au-delà de la dernière ligne ignorées`);
  await expect(cells(page).nth(0)).toHaveValue('10,5');
  await expect(cells(page).nth(2)).toHaveValue('x');
  await expect(page.locator('#saisie-pied')).toContainText(`Saisies ${count - 1}/${count}`);

  // Undo takes the whole paste back.
  await cells(page).nth(5).focus();
  await page.keyboard.press('Control+z');
  await expect(notices(page)).toContainText(`${count - 1} notes rétablies`);
  await expect(cells(page).nth(0)).toHaveValue('');
  await expect(page.locator('#saisie-pied')).toContainText(`Saisies 0/${count}`);

  // Pasted again without the bad value, then validated.
  pasted[2] = 'D';
  await cells(page).first().focus();
  await page.evaluate((text) => navigator.clipboard.writeText(text), pasted.slice(0, count).join('\n'));
  await page.keyboard.press('Control+v');
  await expect(notices(page)).toContainText(`${count} valeurs collées`);
  await page.keyboard.press('Escape');
  await expect(page.locator('#saisie-pied')).toContainText(`Saisies ${count}/${count}`);
  await page.getByRole('button', { name: 'Valider la saisie' }).click();
  const validate = page.getByRole('dialog', { name: `Valider les notes de Mathématiques — ${second} ${await periodCode(page)} ?` });
  await expect(validate).toContainText(`${count} élèves · ${count - 1} notes · 0 absent · 1 dispensé · moyenne`);
  await expect(validate).toContainText('Après validation, toute modification devra être demandée au directeur.');
  await validate.getByRole('button', { name: 'Valider', exact: true }).click();
  await expect(notices(page)).toContainText('Saisie validée.');
  await page.waitForLoadState('load');
  await expect(page.getByText(/Saisie validée le \d\d\/\d\d à \d\d:\d\d par .*\. Toute modification doit être demandée au directeur\./)).toBeVisible();
  await expect(cells(page).first()).toHaveAttribute('readonly', '');

  // The operation refuses a mark sent anyway.
  const evaluationId = await page.locator('[data-grade-grid]').getAttribute('data-evaluation');
  const studentId = await page.locator('[data-grade-grid] tbody tr').first().getAttribute('data-student');
  const refused = await page.evaluate(async ([evaluation, student]) => {
    const body = new URLSearchParams({ evaluation: evaluation!, note: `${student}:20` });
    const answer = await fetch('/notes/saisie/ecrire', { method: 'POST', body });
    return answer.json();
  }, [evaluationId, studentId]);
  expect(refused).toEqual({ ok: false, message: 'Saisie validée : seule la Direction peut corriger une note.' });

  // A correction request.
  await page.getByRole('button', { name: 'Demander une modification' }).click();
  const request = page.getByRole('dialog', { name: 'Demander une modification' });
  await expect(request).toContainText(`Mathématiques — ${second} (7e A)`);
  await request.getByLabel('Motif').fill('abc');
  await expect(request.getByRole('button', { name: 'Envoyer la demande' })).toBeDisabled();
  await request.getByLabel('Motif').fill('Ligne 3 : dispense refusée, la note est 11');
  await request.getByRole('button', { name: 'Envoyer la demande' }).click();
  await expect(notices(page)).toContainText('Demande envoyée au directeur.');
  await page.waitForLoadState('load');
  await expect(page.getByRole('button', { name: 'Demande envoyée' })).toBeDisabled();
  await page.goto(server.origin + '/notes');
  await expect(page.getByText('En attente de décision du directeur')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Accepter et rouvrir la saisie' })).toHaveCount(0);
  await logOut(page);

  // The director accepts it from the follow-up screen; the entry is open again.
  await logIn(page, logins.directeur);
  await page.goto(server.origin + '/notes');
  await expect(page.getByRole('heading', { name: 'Demandes de modification (1 en attente)' })).toBeVisible();
  await expect(page.getByText('« Ligne 3 : dispense refusée, la note est 11 »')).toBeVisible();
  const card = page.getByRole('region', { name: '7e A' });
  await expect(card.getByRole('link', { name: `✓ ${short(second)} ${count}/${count}` })).toBeVisible();
  await page.getByRole('button', { name: 'Accepter et rouvrir la saisie' }).click();
  await expect(notices(page)).toContainText('Demande acceptée : la saisie est rouverte.');
  await expect(page.getByText('Aucune demande en attente.')).toBeVisible();
  await page.getByText('Demandes traitées récemment').click();
  await expect(page.getByText(`· Mathématiques — ${second} · 7e A · Acceptée`)).toBeVisible();
  await card.getByRole('link', { name: `✎ ${short(second)} ${count}/${count}` }).click();
  await page.waitForLoadState('load');
  await expect(page.locator('.grade-entry .badge')).toHaveText('Brouillon');
  await expect(page.getByRole('button', { name: 'Valider la saisie' })).toBeEnabled();
  await logOut(page);

  await logIn(page, logins.enseignant);
  await openEntry(page, server.origin);
  const option = await page.getByLabel('Évaluation').locator('option', { hasText: new RegExp(`^${second} — `) }).textContent();
  await page.getByLabel('Évaluation').selectOption({ label: option! });
  await expect(page.locator('.grade-entry h2')).toContainText(second);
  await cells(page).nth(2).focus();
  await page.keyboard.type('11');
  await page.keyboard.press('Enter');
  await expect(cells(page).nth(2)).toHaveValue('11');
  await page.getByRole('button', { name: 'Historique' }).click();
  const history = page.getByRole('dialog', { name: 'Historique des modifications' });
  await expect(history.locator('tbody tr').first()).toContainText(': Disp. → 11');
});
